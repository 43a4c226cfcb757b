/*
 * Loads, numbers and saves keyboard mappings, keeping one list per kind in which the bundle's
 * mappings come before the user's files. Construction sets the group identifier and registers the
 * kinds before it prepares storage, which needs both, and only then reloads. A reload rebuilds the
 * lists from disk, settles identifiers through two records kept in the app-group defaults, and
 * saves a default where a folder is empty. Mappings made or copied in memory reach the disk only
 * through persistMappings, so a reload before that drops them. Folder and write problems collect
 * in a batch that the outermost operation announces.
 */
#include "ui/keyboard/QXMappingManager.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Registration follows this order, and with it the loops over the kinds and the order of
// allMappings.
constexpr const char* kMappingKinds[] = {"drum", "xy", "cc"};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one is found at every
// position.
std::string mappingManagerReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Accepts only text that is a 32-bit decimal number as a whole: "12" gives 12, while "12x", " 12",
// "+12", "3000000000" and an empty text give nothing. A damaged record entry therefore reads as no
// identifier.
std::optional<std::int32_t> mappingManagerParseID(std::string_view text) {
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A kind's record from the defaults value: a dictionary of strings, other entries dropped.
plat::PlistDictionary mappingManagerRecord(const std::optional<plat::PlistDictionary>& stored, const std::string& kind) {
    plat::PlistDictionary out;
    if (!stored) return out;
    const plat::PlistValue* v = stored->find(kind);
    const plat::PlistDictionary* d = v ? v->asDictionary() : nullptr;
    if (!d) return out;
    for (const auto& e : *d)
        if (e.key.asString() && e.value.asString()) out.set(*e.key.asString(), e.value);
    return out;
}

// Compares component by component after links and ".." are resolved, so "/a/Mappings2" is not
// inside "/a/Mappings". The folder itself does not count as inside, because something must remain
// of the path below it. A path that cannot be resolved counts as outside, which makes
// deleteMapping leave it alone.
bool mappingManagerInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path f = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto [a, b] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return a == f.end() && b != p.end();
}

// Separates "not there", which the callers take as normal, from errors such as denied access,
// which they report.
bool mappingManagerMissing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

// Problems found during one public operation are announced together when the outermost ends.
struct QXMappingManager::ProblemBatch {
    explicit ProblemBatch(QXMappingManager& store) : store(store) {
        // Operations nest: the constructor runs reloadMappings, which may run persistMappings,
        // giving a depth of 3. Only the outermost starts with an empty list, so what an inner one
        // finds is not lost.
        if (store.batchDepth_++ == 0) store.pendingProblems_.clear();
    }
    ~ProblemBatch() {
        // A batch that found nothing returns here and leaves problem_ with the text of the last
        // one that did.
        if (--store.batchDepth_ != 0 || store.pendingProblems_.empty()) return;
        std::string text;
        for (const std::string& line : store.pendingProblems_) text += (text.empty() ? "" : "\n") + line;
        store.pendingProblems_.clear();
        store.problem_ = text;
        // Posted later, so the screen that made the store (while it was being built) can show it.
        plat::MainQueue::main().async([text] {
            plat::NotificationCenter::defaultCenter().post(kMappingsProblemNotification, nullptr,
                                                           {{std::string(kProblemKey), text}});
        });
    }
    QXMappingManager& store;
};

QXMappingManager& QXMappingManager::sharedObject() {
    static QXMappingManager store;
    return store;
}

QXMappingManager::QXMappingManager() {
    groupIdentifier_ = groupIdentifierForBundleIdentifier(plat::Bundle::main().bundleIdentifier().value_or(""));
    for (const char* kind : kMappingKinds) registerFolderWithName(kind);
    ProblemBatch batch(*this);
    _prepareStorage();
    for (const auto& kind : folderNames_) mappings_[kind];
    reloadMappings();
}

// For example "com.a.b.c" becomes "group.a.b.c", splits into four parts and gives "group.a.b", so
// bundles that differ only after the third component share one group. "com.a" has two parts and
// gives "group.a".
std::string QXMappingManager::groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier) {
    const std::string replaced = mappingManagerReplaceAll(bundleIdentifier, "com.", "group.");
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot = replaced.find('.'); ; dot = replaced.find('.', start)) {
        parts.push_back(replaced.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 2) return "group." + parts[1] + "." + parts[2];
    return replaced;
}

bool QXMappingManager::isSafeMappingName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would fall below
        // 0x20; the cast keeps accented names allowed.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

// Registering a kind twice changes nothing. The kind's folder is not created and its files are not
// read here: the list stays empty until a reload, and identifiers stored earlier are found when
// _recordMapping merges the saved record.
void QXMappingManager::registerFolderWithName(const std::string& kind) {
    if (std::find(folderNames_.begin(), folderNames_.end(), kind) == folderNames_.end()) folderNames_.push_back(kind);
    // A kind registered later gets its list and records at once.
    mappings_[kind];
    filenameToID_[kind];
    idToFilename_[kind];
}

// --- Storage ---------------------------------------------------------------------------------------

void QXMappingManager::_prepareStorage() {
    defaults_ = plat::UserDefaults::suite(groupIdentifier_);
    if (const std::optional<std::string> container = plat::Paths::appGroupContainer(groupIdentifier_)) {
        basePath_ = (fs::path(*container) / "Mappings").string();
        std::error_code ec;
        const auto create = [&](const fs::path& folder) {
            if (fs::exists(folder, ec)) return true;
            // Not found only means that the folder has to be made; with any other error an attempt
            // to create it is not even started.
            if (ec && !mappingManagerMissing(ec)) {
                reportProblem("cannot reach the folder " + folder.string() + " (" + ec.message() + ")");
                return false;
            }
            fs::create_directories(folder, ec);
            if (!ec) return true;
            plat::diag("ERROR: %s\n", ec.message().c_str());
            reportProblem("cannot create the folder " + folder.string() + " (" + ec.message() + ")");
            return false;
        };
        // A base that cannot be made is reported once, not again for each kind.
        if (create(basePath_))
            for (const auto& kind : folderNames_) create(fs::path(basePath_) / kind);
    } else {
        plat::diag("ERROR: no app-group container for %s: mappings are not stored\n", groupIdentifier_.c_str());
    }
    // Read even without a container, because the names of factory mappings have identifiers in
    // these records too.
    const std::optional<plat::PlistDictionary> names =
        defaults_ ? defaults_->dictionaryForKey(kFilenameIDMappingKey) : std::nullopt;
    const std::optional<plat::PlistDictionary> ids =
        defaults_ ? defaults_->dictionaryForKey(kIDFilenameMappingKey) : std::nullopt;
    for (const auto& kind : folderNames_) {
        filenameToID_[kind] = mappingManagerRecord(names, kind);
        idToFilename_[kind] = mappingManagerRecord(ids, kind);
    }
}

std::string QXMappingManager::folderPath(const std::string& kind) const {
    // Without a container the result must be empty: joining an empty base with the kind would give
    // a relative path in the working directory.
    return basePath_.empty() ? std::string() : (fs::path(basePath_) / kind).string();
}

bool QXMappingManager::folderEntries(const std::string& kind, std::vector<std::string>& out, std::error_code& ec) const {
    out.clear();
    ec.clear();
    const std::string folder = folderPath(kind);
    if (folder.empty()) return true;
    // Staging files a killed writer left are removed; live ones are never listed.
    plat::StagedFile::removeStale(folder);
    // The first error ends the loop, whether it comes from opening the folder or from stepping on,
    // and is judged after the sort. Names are not filtered by extension; a file that is no mapping
    // drops out later, when it fails to decode.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!plat::StagedFile::isStagingName(it->path().filename().string())) out.push_back(it->path().string());
    // One order on every file system: by name.
    std::sort(out.begin(), out.end());
    // A missing folder lists as empty: its default is then written (and a failure reported there).
    if (ec && !mappingManagerMissing(ec)) return false;
    // The only error left here is the missing folder, and callers that get true should not see it.
    ec.clear();
    return true;
}

// Needs an open ProblemBatch: a line added outside one would be cleared when the next outermost
// batch starts. The same line is kept once per batch.
void QXMappingManager::reportProblem(const std::string& problem) {
    plat::diag("[MAPPINGS] %s\n", problem.c_str());
    if (std::find(pendingProblems_.begin(), pendingProblems_.end(), problem) == pendingProblems_.end())
        pendingProblems_.push_back(problem);
}

// Settles the name record first, because that decides the identifier, and then enters the
// identifier in the reverse record. The records in memory are replaced by the merged ones even
// when saving fails, so the identifier holds at least for this run.
std::string QXMappingManager::_recordMapping(const std::string& kind, const std::string& name,
                                            const std::string& proposed, bool isFactoryContent) {
    // The name's identifier in a record: the one it has, or the proposed one, moved past those taken
    // for user mappings. The record is changed to hold it.
    const auto assign = [&](plat::PlistDictionary& names) -> std::string {
        // An entry whose text is not a number does not count as known and is overwritten with a
        // new identifier.
        if (const plat::PlistValue* known = names.find(name))
            if (known->asString() && mappingManagerParseID(*known->asString())) return std::string(*known->asString());
        std::string id = proposed;
        const auto taken = [&](const std::string& candidate) {
            return std::any_of(names.begin(), names.end(), [&](const plat::PlistEntry& e) {
                return e.value.asString() && *e.value.asString() == candidate;
            });
        };
        // Factory mappings keep the proposed identifier even if another name has it. For a user
        // mapping with "5" proposed and taken, and the counter at 0, "1", "2" and so on are tried
        // until one is free.
        if (!isFactoryContent) {
            while (taken(id)) id = std::to_string(++UniqueMappingsCount);
        }
        names.set(name, id);
        return id;
    };
    plat::PlistDictionary& names = filenameToID_[kind];
    plat::PlistDictionary& ids = idToFilename_[kind];
    if (!defaults_) {
        const std::string id = assign(names);
        if (!ids.contains(id)) ids.set(id, name);
        return id;
    }
    // Each record is changed against the file as it is now, so another process's names are kept
    // (and its identifiers not taken again); what this process knew and the file lacks is kept too.
    const auto merged = [&](const plat::PlistValue& stored, const plat::PlistDictionary& mine) {
        const plat::PlistDictionary* all = stored.asDictionary();
        // The stored entries go in first and win. If the file has A as 3 while this process has A
        // as 4 and B as 5, the result is A as 3 and B as 5.
        plat::PlistDictionary out =
            mappingManagerRecord(all ? std::optional<plat::PlistDictionary>(*all) : std::nullopt, kind);
        for (const plat::PlistEntry& e : mine)
            if (e.key.asString() && !out.contains(*e.key.asString())) out.set(*e.key.asString(), e.value);
        return out;
    };
    // Replaces only this kind's record inside the stored dictionary, so the other kinds' records
    // survive.
    const auto store = [&](plat::PlistValue& stored, plat::PlistDictionary record) {
        plat::PlistDictionary all;
        if (const plat::PlistDictionary* d = stored.asDictionary()) all = *d;
        all.set(kind, std::move(record));
        stored = plat::PlistValue(std::move(all));
    };
    std::string id;
    plat::PlistDictionary namesNow = names;
    // The identifier is chosen inside the update, against the record just read, so one that
    // another process has stored meanwhile is seen as taken.
    const bool namesStored = defaults_->updateObject(kFilenameIDMappingKey, [&](plat::PlistValue& stored) {
        namesNow = merged(stored, names);
        id = assign(namesNow);
        store(stored, namesNow);
        return true;
    });
    // If the update ran but was not saved, namesNow already holds the name and the same identifier
    // comes back. If it never ran, namesNow is still the copy from memory and the identifier is
    // assigned there.
    if (!namesStored) id = assign(namesNow);
    names = std::move(namesNow);
    plat::PlistDictionary idsNow = ids;
    const bool idsStored = defaults_->updateObject(kIDFilenameMappingKey, [&](plat::PlistValue& stored) {
        idsNow = merged(stored, ids);
        // An identifier that already has a name keeps it, so one shared by two factory mappings
        // leads back to the name recorded first.
        if (!idsNow.contains(id)) idsNow.set(id, name);
        store(stored, idsNow);
        return true;
    });
    if (!idsStored && !idsNow.contains(id)) idsNow.set(id, name);
    ids = std::move(idsNow);
    return id;
}

// --- Loading ------------------------------------------------------------------------------------------

void QXMappingManager::loadFactoryMappings() {
    for (const auto& kind : folderNames_) {
        MappingList& list = mappings_[kind];
        // Drops the user mappings of the kind as well. reloadMappings therefore calls this first
        // and appends the user's files afterwards; called alone, it leaves just the bundle's
        // mappings listed.
        list.clear();
        for (const std::string& path : plat::Bundle::main().pathsForResources(KBMapping::kFileExtension, "Mappings/" + kind))
            if (auto m = loadMappingFromURL(path, kind, true)) list.push_back(std::move(m));
    }
}

// Builds new mapping objects, so a pointer a caller kept from before stays alive but is no longer
// the one in the lists.
void QXMappingManager::reloadMappings() {
    ProblemBatch batch(*this);
    loadFactoryMappings();
    for (const auto& kind : folderNames_) {
        // Identifiers need to be distinct only within a kind, so the counter behind new ones
        // starts again for each.
        UniqueMappingsCount = 0;
        std::vector<std::string> entries;
        std::error_code ec;
        if (!folderEntries(kind, entries, ec)) {
            // Nothing is written into a folder that cannot be read: the kind plays what the bundle has.
            reportProblem("cannot read the folder " + folderPath(kind) + " (" + ec.message() + "); the built-in " +
                          kind + " mappings are used");
            continue;
        }
        // Also reached without a container, where the listing is empty: the default then stays in
        // memory and persistMappings stores nothing. A folder holding only files that do not
        // decode is not empty and gets no default.
        if (entries.empty()) {
            makeDefaultMappingForFolder(kind);
            persistMappings();
            continue;
        }
        for (const std::string& path : entries)
            if (auto m = loadMappingFromURL(path, kind, false)) mappings_[kind].push_back(std::move(m));
    }
    // Older CC mappings carry 16 control types or fewer: 16 more, as plain knobs.
    for (const auto& m : mappings_["cc"])
        if (m->types.size() <= 16) m->types.insert(m->types.end(), 16, 0);
    // Older drum mappings carry 16 pads or fewer: pads 16 to 39 are added whatever the length.
    for (const auto& m : mappings_["drum"]) {
        // A mapping with 16 pads grows to 40, with notes 52 to 75 for pads 16 to 39. The change is
        // made in memory; a user file receives it at the next persistMappings, which finds the
        // content different.
        if (m->notes.size() > 16) continue;
        for (int i = 16; i < 40; ++i) {
            m->notes.push_back(i + 36);
            m->labels.push_back("Pad " + std::to_string(i));
        }
    }
}

std::shared_ptr<KBMapping> QXMappingManager::loadMappingFromURL(const std::string& path, const std::string& kind,
                                                                bool isFactoryContent) {
    std::string error;
    std::unique_ptr<KBMapping> decoded = KBMapping::readFromFile(path, &error);
    if (!decoded) {
        plat::diag("[MAPPINGS] skipped %s: %s\n", path.c_str(), error.c_str());
        return nullptr;
    }
    std::shared_ptr<KBMapping> m = std::move(decoded);
    m->isFactoryContent = isFactoryContent;
    // The lookup goes by the name inside the file, not by the file's name, so two files of a kind
    // that carry the same name get the same identifier.
    const plat::PlistDictionary& names = filenameToID_[kind];
    const plat::PlistValue* known = names.find(m->name);
    const std::optional<std::int32_t> knownID =
        known && known->asString() ? mappingManagerParseID(*known->asString()) : std::nullopt;
    if (knownID) {
        m->uniqueID = *knownID;
    } else {
        // The identifier carried by the decoded mapping is only a proposal. Factory mappings are
        // loaded before user files, so their identifiers are in the record by the time a user
        // mapping looks for a free one.
        const std::string id = _recordMapping(kind, m->name, std::to_string(m->uniqueID), isFactoryContent);
        m->uniqueID = mappingManagerParseID(id).value_or(m->uniqueID);
    }
    m->filePath = path;
    return m;
}

// Adds the default to the kind's list when the kind is registered, and otherwise only returns it.
// Nothing is written here and no identifier is recorded; that happens when a later reload reads
// the saved file. A kind without a branch below gets a mapping named "default" with no notes.
std::shared_ptr<KBMapping> QXMappingManager::makeDefaultMappingForFolder(const std::string& kind) {
    auto m = std::make_shared<KBMapping>("default");
    const auto fill = [&](const char* name, int count, int first, const char* label, bool withTypes) {
        m->name = name;
        for (int i = 0; i < count; ++i) {
            const int number = first + i;
            m->notes.push_back(number);
            // A first number of 36 marks the drum set, whose labels count from 0: note 36 is "Pad
            // 0" and note 83 "Pad 47". The other sets show the number itself, from "CC 12" on.
            m->labels.push_back(std::string(label) + std::to_string(first == 36 ? i : number));
            if (withTypes) m->types.push_back(0);
        }
    };
    if (kind == "drum") {
        fill("default_drum", 48, 36, "Pad ", false);
    } else if (kind == "cc") {
        fill("default_cc", 16, 12, "CC ", true);
        // as a loaded mapping is upgraded (16 more plain knobs), so the file written is the one kept
        m->types.resize(32, 0);
    } else if (kind == "xy") {
        fill("default_xy", 4, 12, "CC ", false);
    } else if (kind == "chord") {
        fill("default_chord", 7, 12, "CC ", false);
    }
    if (auto it = mappings_.find(kind); it != mappings_.end()) it->second.push_back(m);
    return m;
}

// The number of labels decides the length of the copy, so notes beyond the last label are left
// behind.
std::shared_ptr<KBMapping> QXMappingManager::mappingWithMapping(const KBMapping& source, const std::string& name,
                                                                const std::optional<std::string>& kind) {
    auto copy = std::make_shared<KBMapping>(name);
    for (std::size_t i = 0; i < source.labels.size(); ++i) {
        copy->labels.push_back(source.labels[i]);
        // A label without a note (a malformed source) copies note 0 rather than reading past the end.
        copy->notes.push_back(source.noteAt(i).value_or(0));
    }
    // Only a copy listed under a registered kind can be saved, because persistMappings walks the
    // lists. Without a kind the caller holds the only reference.
    if (kind) {
        if (auto it = mappings_.find(*kind); it != mappings_.end()) it->second.push_back(copy);
    }
    return copy;
}

std::shared_ptr<KBMapping> QXMappingManager::mappingWithMapping(const KBMapping& mapping) {
    return mappingWithMapping(mapping, mapping.name, std::nullopt);
}

// --- Writing and deleting -----------------------------------------------------------------------------

bool QXMappingManager::persistMappings() {
    ProblemBatch batch(*this);
    bool ok = true;
    for (const auto& kind : folderNames_) {
        // With an empty base this is a relative path, but it is never written to, since every user
        // mapping is turned away by the check on basePath_ below.
        const fs::path folder = fs::path(basePath_) / kind;
        // Files the kind's mappings already have: a new one never takes another's.
        std::vector<fs::path> claimed;
        for (const auto& m : mappings_[kind])
            if (!m->filePath.empty() && fs::path(m->filePath).parent_path() == folder) claimed.push_back(m->filePath);
        for (const auto& m : mappings_[kind]) {
            if (m->isFactoryContent) continue;
            if (basePath_.empty()) {
                ok = false;
                continue;
            }
            // The name becomes a file name: nothing may land outside the kind's folder.
            if (!isSafeMappingName(m->name)) {
                plat::diag("[MAPPINGS] refused to store a mapping named \"%s\": not a file name\n", m->name.c_str());
                ok = false;
                continue;
            }
            fs::path path;
            // A mapping that has a file in this folder keeps it, even if its name has changed
            // since. A file elsewhere does not count, and the mapping gets a new one here.
            if (!m->filePath.empty() && fs::path(m->filePath).parent_path() == folder) {
                path = m->filePath;
            } else {
                const std::string extension = std::string(".") + KBMapping::kFileExtension;
                path = folder / (m->name + extension);
                std::error_code ec;
                const auto taken = [&] {
                    // The disk alone is not enough: a claimed file may be missing, or its write
                    // may have failed earlier in this loop.
                    if (std::find(claimed.begin(), claimed.end(), path) != claimed.end()) return true;
                    // Looks at the entry itself rather than a link's target, so a dangling link
                    // also counts as taken. Files that did not decode are found here too and are
                    // not overwritten.
                    const bool there = fs::exists(fs::symlink_status(path, ec));
                    return there || (ec && !mappingManagerMissing(ec));
                };
                // A second "Lead" tries "Lead 2", then "Lead 3". A lookup error also reads as
                // taken, so the loop has to stop on it separately or it would count on without
                // end.
                for (int n = 2; taken() && !(ec && !mappingManagerMissing(ec)); ++n)
                    path = folder / (m->name + " " + std::to_string(n) + extension);
                if (ec && !mappingManagerMissing(ec)) {
                    // A folder that cannot be searched, or a name too long for a file.
                    reportProblem("cannot store the mapping \"" + m->name + "\" in " + folder.string() + " (" +
                                  ec.message() + ")");
                    ok = false;
                    continue;
                }
                claimed.push_back(path);
            }
            const plat::PlistWriteResult bytes = m->encode();
            if (!bytes) {
                plat::diag("ERROR: could not write %s: %s\n", path.c_str(), bytes.errorMessage().c_str());
                ok = false;
                continue;
            }
            // Unchanged content is not written again.
            std::error_code ec;
            // Comparing sizes first avoids reading a file that must differ anyway.
            if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.bytes.size()) {
                std::ifstream in(path, std::ios::binary);
                std::vector<std::uint8_t> held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (held == bytes.bytes) {
                    m->filePath = path.string();
                    continue;
                }
            }
            const plat::PlistStatus written = plat::PropertyList::writeBytesAtomically(path, bytes.bytes);
            if (!written) {
                plat::diag("ERROR: could not write %s: %s\n", path.c_str(), written.errorMessage().c_str());
                reportProblem("cannot store the mapping \"" + m->name + "\": " + written.errorMessage());
                ok = false;
                continue;
            }
            // Set only after a successful write, so a new mapping whose write failed has no file
            // yet and looks for a name again next time.
            m->filePath = path.string();
        }
    }
    // Posted on every call, even if nothing was written or something failed.
    plat::NotificationCenter::defaultCenter().post(kMappingsChangedNotification);
    return ok;
}

// For a registered kind the default made here joins the list, so the next call returns the same
// object until a reload.
std::shared_ptr<KBMapping> QXMappingManager::defaultMappingForKind(const std::string& kind) {
    const MappingList& list = mappingsForFolder(kind);
    const std::string name = "default_" + kind;
    for (const auto& m : list)
        if (m->name == name) return m;
    if (!list.empty()) return list.front();
    // A kind with nothing listed (no container): a default that lives in memory only.
    auto made = makeDefaultMappingForFolder(kind);
    return made->notes.empty() ? nullptr : made;
}

// The reload runs even when nothing was removed. It can destroy the mapping passed in, if only the
// store's lists held it, so the argument must not be used after that. Deleting the last file of a
// kind brings its default back, because the reload finds the folder empty.
bool QXMappingManager::deleteMapping(const KBMapping& mapping) {
    ProblemBatch batch(*this);
    bool removed = false;
    if (mapping.filePath.empty() || basePath_.empty() || !mappingManagerInside(mapping.filePath, basePath_)) {
        // A copy never written, or a file outside the container (a factory mapping): nothing is removed.
        plat::diag("ERROR: %s has no file in the mappings folder\n", mapping.name.c_str());
    } else {
        std::error_code ec;
        // A file that is already gone gives false without an error, hence the separate message
        // below.
        removed = fs::remove(mapping.filePath, ec);
        if (ec) plat::diag("ERROR: %s\n", ec.message().c_str());
        else if (!removed) plat::diag("ERROR: %s does not exist\n", mapping.filePath.c_str());
    }
    reloadMappings();
    return removed;
}

// --- Queries -------------------------------------------------------------------------------------------

const QXMappingManager::MappingList& QXMappingManager::mappingsForFolder(const std::string& kind) const {
    // An unregistered kind gets this shared empty list, so the returned reference is always valid.
    // For a registered kind it refers to the live list, which changes with a reload.
    static const MappingList none;
    auto it = mappings_.find(kind);
    return it == mappings_.end() ? none : it->second;
}

// Keeps the order of the list, so a position here is the position in mappingsForFolder.
std::vector<std::string> QXMappingManager::presetNamesForFolder(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& m : mappingsForFolder(kind)) out.push_back(m->name);
    return out;
}

// The first match wins, so a factory mapping comes before a user mapping with the same identifier.
std::shared_ptr<KBMapping> QXMappingManager::mappingWithID(int uniqueID, const std::string& kind) const {
    for (const auto& m : mappingsForFolder(kind))
        if (m->uniqueID == uniqueID) return m;
    return nullptr;
}

QXMappingManager::MappingList QXMappingManager::allMappings() const {
    MappingList out;
    for (const auto& kind : folderNames_) {
        const MappingList& list = mappingsForFolder(kind);
        out.insert(out.end(), list.begin(), list.end());
    }
    return out;
}

// Counts files on disk, including those that do not decode, so the number can differ from the
// length of allMappings. A folder that fails part way adds the entries read up to then.
int QXMappingManager::numberOfAllMappings() const {
    std::size_t n = 0;
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& kind : folderNames_) {
        folderEntries(kind, entries, ec);
        n += entries.size();
    }
    return static_cast<int>(n);
}

// --- Maintenance (not run at start-up) -------------------------------------------------------------------

void QXMappingManager::_migrateStorageIfNecesarry() {
    // The stored flag makes this run once; a flag never set reads as not done. Without defaults or
    // a container there is nothing to mark or move.
    if (!defaults_ || basePath_.empty() || defaults_->boolForKey(kBetaMigrationCompletedKey).value_or(false)) return;
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(basePath_, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const char* kind : {"drum", "cc", "xy"}) fs::create_directories(fs::path(basePath_) / kind, ec);
    for (const auto& entry : entries) fs::rename(entry, fs::path(basePath_) / "drum" / entry.filename(), ec);
    defaults_->setBool(kBetaMigrationCompletedKey, true);
    defaults_->synchronize();
}

void QXMappingManager::_updateDefaultDrumMappingIfNecesarry() {
    if (!defaults_ || defaults_->boolForKey(kDrumMappingUpgradedKey).value_or(false)) return;
    defaults_->setBool(kDrumMappingUpgradedKey, true);
    defaults_->synchronize();
}
