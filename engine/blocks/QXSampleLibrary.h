// The process-wide catalogue of WAV samples: the factory samples of the bundle folders "loops",
// "IRs", "samples" and "wavetables" and the samples imported from paths. Every sample gets a
// persistent numeric id kept in two dictionaries of the app group's defaults suite; the list is
// sorted by name, byte by byte. Records are never destroyed while the library lives: reloads
// and deletions only drop them from the list, so pointers a browser holds stay readable.
// Main thread only.
#pragma once

#include "engine/blocks/QXSample.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QXSampleLibrary {
public:
    static constexpr const char* kIdentifiersKey = "sampleLibraryIdentifiers";  // id -> name
    static constexpr const char* kNamesKey = "sampleLibraryNames";              // name -> id

    // The shared instance; the first call of either form creates it (convert flag on) with its
    // identifier, later calls return it and ignore their argument.
    static QXSampleLibrary* sharedLibrary(const std::string& groupIdentifier);
    static QXSampleLibrary* sharedLibrary();

    // Reads both dictionaries from the group's defaults (entries that are not text, or whose id
    // is not a decimal number, are skipped), then loads the bundle folders.
    QXSampleLibrary(bool convert, const std::string& groupIdentifier);
    QXSampleLibrary(const QXSampleLibrary&) = delete;
    QXSampleLibrary& operator=(const QXSampleLibrary&) = delete;
    ~QXSampleLibrary();

    // Each readable file becomes an imported sample; then the list is sorted.
    void loadSamplesFromPaths(const std::vector<std::string>& paths);
    // A record for a readable WAV file (plat::AudioFile's checks), with its persistent id; with
    // load and the convert flag its audio is read into float buffers at full scale. Null for a
    // file that cannot be opened or is refused. The record is kept by the library.
    QXSample* loadSampleFromDisk(const char* path, bool load);
    QXSample* loadSampleFromDisk(const std::string& path, bool load);
    // Counter back to 0, list emptied and filled again from the bundle.
    void reloadSampleList();

    QXSample* getSampleWithName(const std::string& name) const;
    QXSample* getSampleWithID(int id) const;
    std::vector<QXSample*> getSamplesWithType(int type) const;
    // Removes the file of the last listed sample of that name and drops it from the list. True
    // only when the file was removed; a failure keeps the entry. Factory samples are never
    // deleted.
    bool deleteSample(QXSample* sample);
    // Writes the sample's channel buffers (one or two) as a 16-bit PCM WAV file named fileName
    // in the group's shared container (Documents without a group), staged and renamed into
    // place; then the record takes that name and path and is appended. A refused name (empty,
    // ".", "..", containing "/" or NUL), missing buffers or a failed write report false and
    // append nothing.
    bool writeSampleToDisk(QXSample* sample, const std::string& fileName);

    static long _fileSize(const std::string& path);
    // The text after the last "/", or the empty text when there is none.
    static std::string getFileName(const std::string& path);
    static bool alphaSort(const QXSample* a, const QXSample* b);
    // Last path components, case-insensitive, compared from their ends.
    static int sampleSort(const std::string& a, const std::string& b, void* context);

    const std::vector<QXSample*>& sampleList() const { return sampleList_; }
    const std::string& groupIdentifier() const { return groupIdentifier_; }
    bool convert() const { return convert_; }
    const std::map<std::string, std::string>& identifiers() const { return idToName_; }
    const std::map<std::string, std::string>& names() const { return nameToId_; }

private:
    void _loadSamples();
    void _loadSamplesInBundleDirectory(const std::string& folder);
    void _loadSamplesInGroupDirectory();
    // Gives a name met for the first time its id and records both ways in the settings.
    void recordNewName(QXSample& sample);
    void sortList();

    static std::unique_ptr<QXSampleLibrary> _instance;

    std::vector<QXSample*> sampleList_;
    std::vector<std::unique_ptr<QXSample>> records_;  // every record made, listed or not
    std::string groupIdentifier_;
    bool convert_ = false;
    std::map<std::string, std::string> idToName_;
    std::map<std::string, std::string> nameToId_;
};
