/*
 * Turns a status code into the spelling of its AudioError constant.
 */
#include "platform/audio/AudioStatus.h"

namespace plat {

// The labels are integer constants rather than enumerators, so the compiler does not warn when one
// is missing: a constant added to AudioError without a case here reads as "Unknown". Two constants
// with the same number would not compile. The results are string literals, which callers may keep
// and must not free.
const char* audioStatusName(AudioStatus status) noexcept {
    switch (status) {
        case AudioError::NoError: return "NoError";
        case AudioError::InvalidArgument: return "InvalidArgument";
        case AudioError::InvalidProperty: return "InvalidProperty";
        case AudioError::InvalidParameter: return "InvalidParameter";
        case AudioError::InvalidElement: return "InvalidElement";
        case AudioError::NoConnection: return "NoConnection";
        case AudioError::FailedInitialization: return "FailedInitialization";
        case AudioError::TooManyFrames: return "TooManyFrames";
        case AudioError::InvalidFile: return "InvalidFile";
        case AudioError::FormatNotSupported: return "FormatNotSupported";
        case AudioError::Uninitialized: return "Uninitialized";
        case AudioError::InvalidScope: return "InvalidScope";
        case AudioError::PropertyNotWritable: return "PropertyNotWritable";
        case AudioError::CannotDoInCurrentContext: return "CannotDoInCurrentContext";
        case AudioError::InvalidPropertyValue: return "InvalidPropertyValue";
        default: return "Unknown";
    }
}

}  // namespace plat
