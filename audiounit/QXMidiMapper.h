// The process-wide MIDI CC map: control-change numbers to parameter addresses of the unit's
// parameter tree. Applies incoming control changes to mapped parameters, learns a mapping from the
// next control change, and keeps the map in a keyed archive in the app-group container, which is
// what the plug-in and the standalone application share (each reads it when it starts and when a
// tree is set). A file with entries the reader cannot take gives the rest, and is kept beside
// the new one under "<file>.unreadable-<time>" before the first save writes over it. No lock:
// every operation runs on its caller's thread (a change of the settings only marks the kept
// channel filter stale, on the writer's thread).
#pragma once

#include "platform/audio/ParameterTree.h"
#include "platform/foundation/RegistrationToken.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QXMidiMapper {
public:
    // Key = CC number (the default map keys by address + 1), value = parameter address or -1.
    using Mapping = std::map<std::int64_t, std::int64_t>;

    static constexpr std::string_view kMidiMappingChangedNotification = "midiMappingChanged";
    static constexpr std::string_view kMappingFolder = "MIDIMappings";
    static constexpr std::string_view kMappingName = "default";
    static constexpr std::int64_t kNoParameter = -1;

    // The shared mapper, created by the first caller. Other instances exist for tests only.
    static QXMidiMapper& sharedObject();

    // Derives the group identifier and the folder (creating it) and loads the map.
    QXMidiMapper();
    QXMidiMapper(const QXMidiMapper&) = delete;
    QXMidiMapper& operator=(const QXMidiMapper&) = delete;

    // Replaces the tree, then reloads the map from the file, or builds the default map from this
    // tree when there is no readable file.
    void setParameterTree(std::shared_ptr<plat::ParameterTree> tree);
    const std::shared_ptr<plat::ParameterTree>& parameterTree() const noexcept { return parameterTree_; }
    // Drops the tree when it is `tree` (a unit going away); the map stays.
    void releaseParameterTree(const plat::ParameterTree* tree) noexcept;
    // Absent while there is neither a readable file nor a tree.
    const std::optional<Mapping>& mapping() const noexcept { return mapping_; }

    // The address stored under a CC; all bits set (-1) when there is none or the entry is -1.
    std::uint64_t mappingForControl(std::int32_t control) const;
    // The first CC whose value, read as a signed 32-bit number, equals the address; -1 when none.
    std::int32_t controlForMapping(std::uint64_t address) const;
    // Removes every CC of that address, maps the CC to it and saves; posts nothing. Without a
    // map (no file, no tree) it records nothing, as a learn does. False when the map could not be
    // saved (the mapping then holds in this process only); `failure`, when given, says why.
    bool setMapping(std::int32_t control, std::uint64_t address, std::string* failure = nullptr);
    // Removes every CC of that address and saves; posts nothing. Without a map it records
    // nothing; false when the map could not be saved, as setMapping.
    bool removeMapping(std::uint64_t address, std::string* failure = nullptr);
    // Why the last change of the map (set or learned) could not be saved; empty once one is.
    const std::optional<std::string>& storeFailure() const noexcept { return storeFailure_; }
    // Arms learning: the next control change that passes the channel filter is mapped to address.
    void initiateMappingForParameter(std::uint64_t address);
    // Channel is the 0-based channel of the message. True when a learn took the message or it
    // was applied to a parameter.
    bool handleMidiCC(std::int32_t control, std::int32_t data, std::int32_t channel);

    // The value a control change's data byte gives a parameter of that range and unit: stepped
    // parameters take whole steps, frequencies the fourth power of the byte, others a straight line.
    static float valueForData(std::int32_t data, float minimum, float maximum, plat::ParameterUnit unit);
    // Any thread, lock-free (the render thread, at a control change's frame): the address the
    // control change moves now, -1 when none does (unmapped, filtered out by the channel, or taken
    // by a learn). Follows every change of the map, the channel filter and the learn.
    std::int64_t liveAddressFor(std::int32_t control, std::int32_t channel) const noexcept;

    std::uint64_t currentMappingParameter() const noexcept { return currentMappingParameter_; }
    bool isWaitingForMapping() const noexcept { return isWaitingForMapping_; }
    void setIsWaitingForMapping(bool waiting) noexcept {
        isWaitingForMapping_ = waiting;
        liveLearning_.store(waiting, std::memory_order_release);
    }
    // -1 = every channel, else the one 0-based channel that passes.
    std::int32_t midiCHannel() const noexcept { return midiCHannel_; }
    void setMidiCHannel(std::int32_t channel) noexcept {
        midiCHannel_ = channel;
        liveChannel_.store(channel, std::memory_order_release);
    }
    const std::string& groupIdentifier() const noexcept { return groupIdentifier_; }
    // Empty when the app-group container could not be resolved.
    const std::string& basePath() const noexcept { return basePath_; }
    std::string mappingFilePath() const;

private:
    void _initStorage();
    void _loadMappingOrCreateDefaultIfNecesarry();
    // Why the map could not be written, if it could not.
    std::optional<std::string> _persistMapping();
    // Re-reads the file, applies `change` and writes it back, under the folder's lock; false when
    // it could not be written (storeFailure_ says why).
    bool _updateMapping(const std::function<void(Mapping&)>& change);
    // The map in the file, without the entries it cannot take (each with a warning); readWhole_
    // tells whether the file was read entire.
    std::optional<Mapping> _readMappingFile();
    // Moves a map file that was not read whole aside to "<file>.unreadable-<time>" before it is
    // written over; false when it stays (then nothing is written).
    bool _keepUnreadFile(const std::string& path);
    void _updateChannelFilter();
    // The channel filter read again only when the settings changed in this process, or a second
    // after the last read (another process's change): not once a control change.
    void _refreshChannelFilterIfStale();
    // Copies the map's entries for controls 0 to 127 where the render thread reads them.
    void _publishLiveMapping() noexcept;

    std::optional<Mapping> mapping_;
    std::shared_ptr<plat::ParameterTree> parameterTree_;
    // Units may be built on several threads at once: handing over a tree is one step at a time.
    std::mutex treeMutex_;
    std::uint64_t currentMappingParameter_ = 0;
    bool isWaitingForMapping_ = false;
    std::int32_t midiCHannel_ = 0;
    bool channelSettingRefused_ = false;
    std::atomic<bool> channelSettingStale_{false};  // set by a settings change, on the writer's thread
    std::chrono::steady_clock::time_point channelSettingRead_{};
    plat::RegistrationToken settingsObservation_;
    bool readWhole_ = true;
    std::string groupIdentifier_;
    std::string basePath_;
    std::optional<std::string> storeFailure_;
    // What liveAddressFor reads: an address (or -1) for each control, the channel filter, the learn.
    std::array<std::atomic<std::int64_t>, 128> liveAddresses_{};
    std::atomic<std::int32_t> liveChannel_{0};
    std::atomic<bool> liveLearning_{false};
};
