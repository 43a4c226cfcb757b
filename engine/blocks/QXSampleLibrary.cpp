/*
 * Opens WAV files into sample records, gives each name a lasting id, and answers lookups by name,
 * id or type. Construction reads the two stored dictionaries before the bundle folders, because
 * loading a file looks its name up in nameToId_ before a new id is drawn. records_ owns the
 * records made by loading, while sampleList_ holds plain pointers that come and go. New ids come
 * from the global UniqueSampleCount, and they are looked up and recorded only when a group
 * identifier is set.
 */
#include "engine/blocks/QXSampleLibrary.h"

#include "platform/audio/AudioFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

std::unique_ptr<QXSampleLibrary> QXSampleLibrary::_instance;

namespace {

// A decimal id as the dictionaries store it ("%d"): optional minus, digits, within 32 bits.
bool isDecimalId(std::string_view text, std::int32_t* value = nullptr) {
    std::int32_t v = 0;
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, so "12" and "-3" pass while "12a", "+5" and "2147483648"
    // are refused.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value) *value = v;
    return true;
}

// Entries of a stored dictionary with text keys and text values; with keysAreIds the keys, else
// the values, must be decimal ids. Other entries are skipped.
std::map<std::string, std::string> readDictionary(plat::UserDefaults* defaults, const char* key, bool keysAreIds) {
    std::map<std::string, std::string> out;
    if (!defaults) return out;
    const auto stored = defaults->dictionaryForKey(key);
    if (!stored) return out;
    for (const auto& entry : *stored) {
        const auto k = entry.key.asString();
        const auto v = entry.value.asString();
        if (!k || !v) continue;
        if (!isDecimalId(keysAreIds ? *k : *v)) continue;
        out.emplace(std::string(*k), std::string(*v));
    }
    return out;
}

QXSample::QXSampleType typeForFolder(const std::string& folder) {
    if (folder == "loops" || folder == "samples") return QXSample::QXSampleTypeSample;
    if (folder == "IRs") return QXSample::QXSampleTypeImpulseResponse;
    if (folder == "wavetables") return QXSample::QXSampleTypeWavetable;
    return QXSample::QXSampleTypeImported;
}

// Reads the whole file's audio into one float buffer per channel, at full scale.
bool readAudio(plat::AudioFile& file, QXSample& sample) {
    const auto& info = file.info();
    const std::int64_t frames = std::min<std::int64_t>(info.frames, sample.frames);
    std::vector<float> interleaved(static_cast<std::size_t>(frames * info.channels));
    if (file.readFloats(interleaved.data(), frames) != frames) return false;
    for (int c = 0; c < info.channels; ++c) {
        auto& buffer = sample.channelBuffers[static_cast<std::size_t>(c)];
        buffer.assign(static_cast<std::size_t>(frames), 0.0f);
        // Interleaved audio keeps a frame's channels side by side: in a stereo file, frame 3 of
        // channel 1 is at 3 * 2 + 1 = 7.
        for (std::int64_t i = 0; i < frames; ++i) buffer[static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * info.channels + c)];
    }
    sample.loaded = true;
    return true;
}

}  // namespace

QXSampleLibrary* QXSampleLibrary::sharedLibrary(const std::string& groupIdentifier) {
    // kept: the first caller decides the identifier
    if (!_instance) _instance = std::make_unique<QXSampleLibrary>(true, groupIdentifier);
    return _instance.get();
}

// When this form is called first, the library has no identifier for its whole life, so no ids are
// read from or written to the settings.
QXSampleLibrary* QXSampleLibrary::sharedLibrary() { return sharedLibrary(std::string()); }

QXSampleLibrary::QXSampleLibrary(bool convert, const std::string& groupIdentifier)
    : groupIdentifier_(groupIdentifier), convert_(convert) {
    if (!groupIdentifier_.empty()) {
        plat::UserDefaults* defaults = plat::UserDefaults::suite(groupIdentifier_);
        idToName_ = readDictionary(defaults, kIdentifiersKey, true);
        nameToId_ = readDictionary(defaults, kNamesKey, false);
    }
    _loadSamples();
}

QXSampleLibrary::~QXSampleLibrary() = default;

void QXSampleLibrary::_loadSamples() {
    // The folder order matters for new names: ids are drawn from a rising counter, so unknown
    // names in "loops" get theirs before those in "IRs".
    for (const char* folder : {"loops", "IRs", "samples", "wavetables"}) _loadSamplesInBundleDirectory(folder);
}

void QXSampleLibrary::_loadSamplesInGroupDirectory() {}

void QXSampleLibrary::_loadSamplesInBundleDirectory(const std::string& folder) {
    for (const std::string& path : plat::Bundle::main().pathsForResources("wav", folder)) {
        // With load false the channel buffers stay empty; the record carries only the name, path,
        // format and id.
        if (QXSample* sample = loadSampleFromDisk(path, false)) {
            sample->type = typeForFolder(folder);
            sample->factory = true;
            sampleList_.push_back(sample);
        }
    }
    sortList();
}

void QXSampleLibrary::loadSamplesFromPaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (QXSample* sample = loadSampleFromDisk(path, false)) {
            sample->type = QXSample::QXSampleTypeImported;
            sampleList_.push_back(sample);
        }
    }
    sortList();
}

QXSample* QXSampleLibrary::loadSampleFromDisk(const char* path, bool load) {
    // Building a std::string from null is undefined, hence the test. The explicit std::string
    // selects the other overload; passing path directly would call this one again.
    return path ? loadSampleFromDisk(std::string(path), load) : nullptr;
}

// Paths are used as they are: no escaping round trip that could turn one name into another.
QXSample* QXSampleLibrary::loadSampleFromDisk(const std::string& path, bool load) {
    std::string error;
    auto file = plat::AudioFile::open(path, &error);
    if (!file) {
        plat::diag("[SAMPLELIB] cannot read %s: %s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    const auto& info = file->info();
    // The constructor divides by the channel count, so it is given the product: 48000 stereo
    // frames go in as 96000 and come out as 48000. readAudio sizes the buffers itself, so none are
    // allocated here.
    auto record = std::make_unique<QXSample>(info.frames * info.channels, info.channels, false);
    QXSample& sample = *record;
    sample.channelCount = info.channels;
    sample.bitsPerSample = info.bitsPerSample;
    sample.sampleRate = static_cast<float>(info.sampleRate);
    sample.path = path;
    sample.name = getFileName(path);
    sample.dataOffset = static_cast<std::int32_t>(std::min<std::int64_t>(info.dataOffset, INT32_MAX));
    plat::diag("[SAMPLELIB] loading sample with name: %s\n", sample.name.c_str());

    if (!groupIdentifier_.empty()) {
        std::int32_t stored = 0;
        // The lookup uses the bare file name, so files of one name in different folders share an
        // id.
        const auto known = nameToId_.find(sample.name);
        if (known != nameToId_.end() && isDecimalId(known->second, &stored)) {
            sample.id = stored;
        } else {
            recordNewName(sample);
        }
    }

    if (load && convert_ && !readAudio(*file, sample)) {
        plat::diag("[SAMPLELIB] cannot read the audio of %s\n", path.c_str());
        // A failed read costs the audio only: the record is still kept and returned, with loaded
        // false.
        sample.freeMemoryAndDiscardData();
    }
    records_.push_back(std::move(record));
    return &sample;
}

void QXSampleLibrary::reloadSampleList() {
    // kept: ids restart from the bottom; stored names keep theirs
    UniqueSampleCount = 0;
    sampleList_.clear();
    _loadSamples();
}

QXSample* QXSampleLibrary::getSampleWithName(const std::string& name) const {
    // Searching from the back makes the last listed of equal names win. Imports are appended and
    // the stable sort keeps that order, so an import named like a factory sample is found before
    // it.
    for (auto it = sampleList_.rbegin(); it != sampleList_.rend(); ++it) {
        if ((*it)->name == name) return *it;
    }
    return nullptr;
}

QXSample* QXSampleLibrary::getSampleWithID(int id) const {
    // The id leads to a name and the name to a listed sample. A stored id can outlive its file,
    // and then the second step returns null without a message.
    const auto found = idToName_.find(std::to_string(id));
    if (found == idToName_.end()) {
        plat::diag("ERROR: no sample to load with that name/id: %s \n", std::to_string(id).c_str());
        return nullptr;
    }
    return getSampleWithName(found->second);
}

std::vector<QXSample*> QXSampleLibrary::getSamplesWithType(int type) const {
    std::vector<QXSample*> out;
    for (QXSample* s : sampleList_) {
        if (s->type == type) out.push_back(s);
    }
    return out;
}

bool QXSampleLibrary::deleteSample(QXSample* sample) {
    if (!sample) return false;
    QXSample* found = getSampleWithName(sample->name);
    if (!found) return false;
    if (found->factory || sample->factory) {
        plat::diag("[SAMPLELIB] factory samples are not deleted: %s\n", sample->name.c_str());
        return false;
    }
    // true only when the file went; otherwise the entry stays
    std::error_code ec;
    // remove returns false with no error code set when the file does not exist, so both results
    // are tested and the message below tells the cases apart.
    if (!std::filesystem::remove(sample->path, ec) || ec) {
        plat::diag("[SAMPLELIB] cannot delete %s: %s\n", sample->path.c_str(),
                   ec ? ec.message().c_str() : "no such file");
        return false;
    }
    if (found->loaded) found->freeMemoryAndDiscardData();
    sampleList_.erase(std::remove(sampleList_.begin(), sampleList_.end(), found), sampleList_.end());
    return true;
}

bool QXSampleLibrary::writeSampleToDisk(QXSample* sample, const std::string& fileName) {
    if (!sample || !plat::isSafePathComponent(fileName)) {
        plat::diag("[SAMPLELIB] refused file name for writing\n");
        return false;
    }
    std::string folder;
    if (groupIdentifier_.empty()) {
        folder = plat::Paths::documentsDirectory();
    } else if (auto container = plat::Paths::appGroupContainer(groupIdentifier_)) {
        folder = *container;
    } else {
        plat::diag("[SAMPLELIB] no container for %s\n", groupIdentifier_.c_str());
        return false;
    }
    const int channels = std::clamp(sample->channelCount, 1, QXSample::kMaxChannels);
    const float* buffers[QXSample::kMaxChannels] = {sample->channelBuffer(0), sample->channelBuffer(1)};
    for (int c = 0; c < channels; ++c) {
        const auto size = sample->channelBuffers[static_cast<std::size_t>(c)].size();
        // The writer is told to take sample->frames values from each channel in use, so each of
        // those buffers must hold that many. A record loaded without its audio fails here; a mono
        // sample's null second buffer is not checked.
        if (!buffers[c] || size < static_cast<std::size_t>(sample->frames)) {
            plat::diag("[SAMPLELIB] sample %s has no audio in channel %d\n", sample->name.c_str(), c);
            return false;
        }
    }
    const std::string path = folder + "/" + fileName;
    std::string error;
    const bool ok = plat::AudioFile::write16(path, buffers, channels, sample->frames, sample->sampleRate, &error);
    plat::diag("status: %i\n", ok ? 0 : -1);
    if (!ok) {
        plat::diag("[SAMPLELIB] cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    sample->name = fileName;
    sample->path = path;
    sample->bitsPerSample = 16;
    // The list holds a bare pointer and records_ does not take this one over, so a sample created
    // by the caller must stay alive while it is listed. It sits at the end until the next
    // sortList.
    sampleList_.push_back(sample);
    return true;
}

long QXSampleLibrary::_fileSize(const std::string& path) {
    // Opening at the end makes the first tellg the file size; a failed open or a tellg of -1 gives
    // 0.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 0;
    const auto end = in.tellg();
    return end > 0 ? static_cast<long>(end) : 0;
}

std::string QXSampleLibrary::getFileName(const std::string& path) {
    // kept: a bare name (no "/") gives the empty text
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Strict less-than, as std::stable_sort requires: equal names compare false both ways. Upper case
// sorts before lower case, so "Zap" precedes "bell".
bool QXSampleLibrary::alphaSort(const QXSample* a, const QXSample* b) { return a->name < b->name; }

int QXSampleLibrary::sampleSort(const std::string& a, const std::string& b, void* /*context*/) {
    return plat::compareFileNamesFromEnd(a, b);
}

void QXSampleLibrary::recordNewName(QXSample& sample) {
    plat::UserDefaults* defaults = plat::UserDefaults::suite(groupIdentifier_);
    // Each record is changed against the file as it is now, under the lock every writer takes:
    // another process's names are kept (and its ids not taken again), and so are this one's.
    const auto merged = [](plat::PlistValue& stored, const std::map<std::string, std::string>& mine) -> plat::PlistDictionary& {
        // A value that is absent or not a dictionary is replaced by an empty one. The reference
        // returned below points into stored, so the callers' edits land there.
        if (!stored.asDictionary()) stored = plat::PlistValue(plat::PlistDictionary());
        plat::PlistDictionary& dictionary = *stored.asDictionary();
        // Only missing keys are added, so on a conflict the stored entry wins over this process's
        // copy.
        for (const auto& [k, v] : mine)
            if (!dictionary.contains(k)) dictionary.set(k, plat::PlistValue(v));
        return dictionary;
    };
    const auto takeIn = [](const plat::PlistDictionary& stored, std::map<std::string, std::string>& mine) {
        for (const auto& entry : stored)
            if (const auto k = entry.key.asString(), v = entry.value.asString(); k && v) mine.emplace(std::string(*k), std::string(*v));
    };
    std::optional<std::int32_t> storedMeanwhile;
    // The constructor set sample.id from UniqueSampleCount, so the candidate and the counter start
    // equal. The assignment of sample.id further down relies on the two moving together.
    std::string candidate = std::to_string(sample.id);
    const auto pick = [&](plat::PlistDictionary& names) {
        // The name's id when another process stored it meanwhile; else the smallest id from the
        // counter up that no stored name uses.
        std::int32_t stored = 0;
        if (const plat::PlistValue* known = names.find(sample.name))
            if (const auto text = known->asString(); text && isDecimalId(*text, &stored)) {
                storedMeanwhile = stored;
                return;
            }
        const auto used = [&names](const std::string& id) {
            return std::any_of(names.begin(), names.end(), [&id](const plat::PlistEntry& e) {
                return e.value.asString() && *e.value.asString() == id;
            });
        };
        // The counter restarts at 0 in each process and on reload while stored ids persist, so
        // taken numbers must be stepped over: with the counter at 3 and ids 3 and 4 stored, it
        // stops at 5. The bound keeps the increment from overflowing.
        while (used(candidate) && UniqueSampleCount < INT32_MAX) {
            ++UniqueSampleCount;
            candidate = std::to_string(UniqueSampleCount);
        }
        names.set(sample.name, plat::PlistValue(candidate));
    };
    if (defaults) {
        defaults->updateObject(kNamesKey, [&](plat::PlistValue& stored) {
            plat::PlistDictionary& names = merged(stored, nameToId_);
            pick(names);
            takeIn(names, nameToId_);
            return true;
        });
    } else {
        // Without a defaults suite the same choice is made on a temporary dictionary built from
        // memory; the id then lasts only as long as this library.
        plat::PlistValue names{plat::PlistDictionary()};
        merged(names, nameToId_);
        pick(*names.asDictionary());
    }
    if (storedMeanwhile) {
        sample.id = *storedMeanwhile;
        nameToId_[sample.name] = std::to_string(*storedMeanwhile);
        return;
    }
    sample.id = UniqueSampleCount;
    nameToId_[sample.name] = candidate;
    const std::string id = std::to_string(sample.id);
    if (defaults)
        defaults->updateObject(kIdentifiersKey, [&](plat::PlistValue& stored) {
            plat::PlistDictionary& ids = merged(stored, idToName_);
            if (!ids.contains(id)) ids.set(id, plat::PlistValue(sample.name));
            takeIn(ids, idToName_);
            return true;
        });
    else if (!idToName_.count(id))
        idToName_[id] = sample.name;
    // Moves on so that the next QXSample constructed starts from a number not yet handed out here,
    // and holds at the maximum instead of overflowing.
    if (UniqueSampleCount < INT32_MAX) ++UniqueSampleCount;
}

void QXSampleLibrary::sortList() { std::stable_sort(sampleList_.begin(), sampleList_.end(), alphaSort); }
