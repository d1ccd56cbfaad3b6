// SPDX-License-Identifier: GPL-3.0-or-later
#include "CWallpaperLibrary.h"

#include "AtomicFile.h"
#include "CSettingsStream.h"
#include "Folders.h"
#include "OwnFileReader.h"
#include "PicturesFolder.h"

#include <cstdio>
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The extensions the changer takes from a folder; ".jpeg" is not among them.
bool IsCandidateName(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = name.substr(dot);
    for (const char* known : {".jpg", ".gif", ".pcx", ".png"}) {
        if (EqualsIgnoringCase(ext, known))
            return true;
    }
    return false;
}

bool IsFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

CWallpaperLibrary::CWallpaperLibrary(lumora::IClock& clock, CRandomGenerator* random)
    : CWallpaperLibrary(lumora::GetUserPicturesFolder(), clock, random)
{
}

CWallpaperLibrary::CWallpaperLibrary(const std::string& picturesFolder, lumora::IClock& clock,
                                     CRandomGenerator* random)
    : clock_(clock), random_(random)
{
    if (!random_) {
        ownRandom_ = std::make_unique<CRandomGenerator>();
        random_ = ownRandom_.get();
    }
    // Without a pictures folder there is nothing sensible to default to: no
    // folder record, and a download folder without a path (PickImage then
    // finds nothing in it) until the settings or the user provide one.
    if (!picturesFolder.empty()) {
        FindOrAddFolder(picturesFolder);
        downloadFolder.SetPath(lumora::JoinPath(picturesFolder, "lumora"));
    }
}

CWallpaperLibrary::~CWallpaperLibrary() { ClearFolders(); }

std::string CWallpaperLibrary::DefaultSettingsPath()
{
    return lumora::JoinPath(lumora::GetSettingsFolder(), "settings.00c");
}

// ---- Settings file -------------------------------------------------------

bool CWallpaperLibrary::Load(const std::string& filePath)
{
    // A folder, FIFO or device in its place is no settings file: refused like
    // one that cannot be opened, never read (a FIFO would block the start).
    std::FILE* file = lumora::OpenOwnFileStream(filePath, "settings");
    if (!file)
        return false;
    {
        auto lock = LockShared();
        CSettingsStream stream(file);
        stream.LimitReading(kMaxSettingsFileBytes);
        ReadFields(stream);
    }
    std::fclose(file);
    return true;
}

bool CWallpaperLibrary::Save(const std::string& filePath)
{
    auto lock = LockShared();
    return lumora::WriteFileAtomically(filePath, [this](std::FILE* file) {
        CSettingsStream stream(file);
        WriteFields(stream);
        return !stream.Failed();
    });
}

void CWallpaperLibrary::WriteFields(CSettingsStream& s) const
{
    s.WriteBool(searchGif);
    s.WriteBool(searchJpg);
    s.WriteBool(searchPcx);
    s.WriteBool(searchPng);
    s.WriteBool(modeManual);
    s.WriteBool(modeRandom);
    s.WriteBool(modeSequential);
    s.WriteBool(taskbarCookie);
    s.WriteByte(reserved);
    s.WriteInt32(periodHours);
    s.WriteInt32(periodMinutes);
    s.WriteUInt32(lastChangeTime);
    s.WriteInt32(cacheMaxFiles);
    s.WriteInt32(maxSizeKb);
    s.WriteInt32(minSizeKb);
    s.WriteInt32(maxNameLength);
    uint32_t n = 0;
    for (const CImageFolder* f = folders.get(); f; f = f->next.get())
        ++n;
    s.WriteUInt32(n);
    for (const CImageFolder* f = folders.get(); f; f = f->next.get())
        f->Write(s);
    downloadFolder.Write(s);
    s.WriteUInt32(static_cast<uint32_t>(downloadedFiles.size()));
    for (const std::string& file : downloadedFiles)
        s.WriteString(file);
    s.WriteString(excludedWords);
    s.WriteString(keywords);
    s.WriteBool(showClock);
    s.WriteInt32(saverIntervalSec);
}

void CWallpaperLibrary::ReadFields(CSettingsStream& s)
{
    ClearFolders();
    s.ReadBool(searchGif);
    s.ReadBool(searchJpg);
    s.ReadBool(searchPcx);
    s.ReadBool(searchPng);
    s.ReadBool(modeManual);
    s.ReadBool(modeRandom);
    s.ReadBool(modeSequential);
    s.ReadBool(taskbarCookie);
    s.ReadByte(reserved);
    s.ReadInt32(periodHours);
    s.ReadInt32(periodMinutes);
    s.ReadUInt32(lastChangeTime);
    s.ReadInt32(cacheMaxFiles);
    s.ReadInt32(maxSizeKb);
    s.ReadInt32(minSizeKb);
    s.ReadInt32(maxNameLength);

    // A count is trusted only as far as the file reaches: once a read falls
    // short no further record can be read, so the loops stop rather than
    // make millions of empty records from a forged count.
    uint32_t n = 0;
    s.ReadUInt32(n);
    for (uint32_t i = 0; i < n && !s.Failed(); ++i) {
        auto record = std::make_unique<CImageFolder>();
        record->Read(s);
        if (s.Failed() && record->path.empty())
            break; // cut off before its path: nothing worth keeping
        AddFolder(std::move(record)); // to the front: the file's order reverses
    }
    downloadFolder.Read(s);

    uint32_t m = 0;
    s.ReadUInt32(m);
    downloadedFiles.clear();
    for (uint32_t i = 0; i < m && !s.Failed(); ++i) {
        std::string file = s.ReadString();
        if (!file.empty())
            downloadedFiles.push_back(std::move(file));
    }
    excludedWords = s.ReadString();
    keywords = s.ReadString();
    s.ReadBool(showClock);
    s.ReadInt32(saverIntervalSec);
}

// ---- Folders -------------------------------------------------------------

void CWallpaperLibrary::ClearFolders()
{
    walkPosition = nullptr;
    while (folders)
        folders = std::move(folders->next);
}

void CWallpaperLibrary::AddFolder(std::unique_ptr<CImageFolder> record)
{
    if (!record)
        return;
    record->next = std::move(folders);
    folders = std::move(record);
    walkPosition = nullptr;
}

CImageFolder& CWallpaperLibrary::FindOrAddFolder(const std::string& path)
{
    for (CImageFolder* f = folders.get(); f; f = f->next.get()) {
        if (EqualsIgnoringCase(f->path, path))
            return *f;
    }
    AddFolder(std::make_unique<CImageFolder>(path));
    return *folders;
}

int CWallpaperLibrary::EnabledFolderCount() const
{
    int n = 0;
    for (const CImageFolder* f = folders.get(); f; f = f->next.get()) {
        if (f->enabled)
            ++n;
    }
    return n;
}

CImageFolder& CWallpaperLibrary::NextFolder()
{
    random_->Seed(NowSeconds());
    const int n = EnabledFolderCount();
    if (modeRandom) {
        // Each enabled folder and the download folder with nearly equal chance.
        int r = (random_->Next() + 1) % (n + 1);
        for (CImageFolder* f = folders.get(); f; f = f->next.get()) {
            if (f->enabled && --r < 0) {
                walkPosition = f;
                return *f;
            }
        }
        return downloadFolder;
    }
    // The walk moves on before it chooses: the front record is reached only
    // when a random draw left the walk on it, and past the end comes the
    // download folder.
    if (!walkPosition)
        walkPosition = folders.get();
    if (!folders)
        return downloadFolder;
    do {
        walkPosition = walkPosition->next.get();
    } while (walkPosition && !walkPosition->enabled);
    return walkPosition ? *walkPosition : downloadFolder;
}

// ---- Images --------------------------------------------------------------

bool CWallpaperLibrary::PickImage(const std::string& folderPath, const std::string& pattern)
{
    switch (PickUnshown(folderPath, pattern)) {
    case PickResult::Picked:
        return true;
    case PickResult::Unreadable:
        return false;
    case PickResult::AllShown:
    case PickResult::NoImage:
        break;
    }
    // Every folder starts a new cycle; this attempt shows nothing.
    shownImages.clear();
    return false;
}

CWallpaperLibrary::PickResult CWallpaperLibrary::PickUnshown(const std::string& folderPath,
                                                             const std::string& pattern,
                                                             const ImageFilter* accept)
{
    if (folderPath.empty())
        return PickResult::Unreadable;
    DIR* dir = ::opendir(folderPath.c_str());
    if (!dir)
        return PickResult::Unreadable;
    std::vector<std::string> candidates;
    bool anyImage = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) != 0 || !IsCandidateName(name))
            continue;
        std::string full = lumora::JoinPath(folderPath, name);
        if (IsFolder(full))
            continue;
        anyImage = true;
        bool shown = false;
        for (const std::string& s : shownImages) {
            if (s == full) {
                shown = true;
                break;
            }
        }
        if (!shown)
            candidates.push_back(std::move(full));
    }
    ::closedir(dir);

    if (candidates.empty())
        return anyImage ? PickResult::AllShown : PickResult::NoImage;
    if (accept) {
        // The filter may read files, so it is asked from where the draw
        // lands onwards and only until one fits.
        size_t start = 0;
        if (modeRandom && !modeSequential && !modeManual) {
            random_->Seed(NowSeconds());
            start = size_t(random_->Next()) % candidates.size();
        }
        for (size_t i = 0; i < candidates.size(); ++i) {
            const std::string& c = candidates[(start + i) % candidates.size()];
            if ((*accept)(c)) {
                SetCurrentImage(c);
                shownImages.push_back(currentImage);
                return PickResult::Picked;
            }
        }
        return PickResult::AllShown;
    }
    if (modeSequential || modeManual) {
        SetCurrentImage(candidates.front());
    } else if (modeRandom) {
        random_->Seed(NowSeconds());
        SetCurrentImage(candidates[size_t(random_->Next()) % candidates.size()]);
    }
    shownImages.push_back(currentImage);
    return PickResult::Picked;
}

bool CWallpaperLibrary::PickNextImage(std::string* chosenFolder, const std::string& pattern)
{
    CImageFolder& first = NextFolder();
    if (chosenFolder)
        *chosenFolder = first.path;
    const std::vector<CImageFolder*> order = CycleOrder(first);

    // Unshown images anywhere come first; only when every source has shown
    // all of its images does a new cycle begin, in the first of them.
    CImageFolder* firstAllShown = nullptr;
    CImageFolder* used = nullptr;
    for (CImageFolder* f : order) {
        const PickResult r = PickUnshown(f->path, pattern);
        if (r == PickResult::Picked) {
            used = f;
            break;
        }
        if (r == PickResult::AllShown && !firstAllShown)
            firstAllShown = f;
    }
    if (!used) {
        shownImages.clear();
        if (!firstAllShown || PickUnshown(firstAllShown->path, pattern) != PickResult::Picked)
            return false;
        used = firstAllShown;
    }
    // The walk goes on from the folder that gave the image.
    if (used != &first)
        walkPosition = used == &downloadFolder ? nullptr : used;
    return true;
}

bool CWallpaperLibrary::PickNextUnshown(const ImageFilter& wanted, const ImageFilter& allowed,
                                        const std::string& pattern)
{
    CImageFolder& first = NextFolder();
    const std::vector<CImageFolder*> order = CycleOrder(first);
    for (const ImageFilter* accept : {&wanted, &allowed}) {
        for (CImageFolder* f : order) {
            if (PickUnshown(f->path, pattern, accept) != PickResult::Picked)
                continue;
            if (f != &first)
                walkPosition = f == &downloadFolder ? nullptr : f;
            return true;
        }
    }
    return false;
}

void CWallpaperLibrary::BeginCycleKeeping(const std::vector<std::string>& keep)
{
    shownImages.assign(keep.begin(), keep.end());
}

std::vector<CImageFolder*> CWallpaperLibrary::CycleOrder(CImageFolder& first)
{
    // The cycle of image sources: the enabled folders front to back, then the
    // download folder. An empty download folder (offline, or before the first
    // search) or an empty local folder must not hide the pictures of the
    // others, so after the chosen folder the rest of the cycle is tried once.
    std::vector<CImageFolder*> cycle;
    for (CImageFolder* f = folders.get(); f; f = f->next.get())
        if (f->enabled)
            cycle.push_back(f);
    cycle.push_back(&downloadFolder);
    std::vector<CImageFolder*> order{&first};
    size_t at = 0;
    while (at < cycle.size() && cycle[at] != &first)
        ++at;
    for (size_t i = 1; i <= cycle.size(); ++i) {
        CImageFolder* f = cycle[(at + i) % cycle.size()];
        if (f != &first)
            order.push_back(f);
    }
    return order;
}

void CWallpaperLibrary::SetCurrentImage(const std::string& path) { currentImage = path; }

const std::string& CWallpaperLibrary::GetCurrentImage() const { return currentImage; }

std::string CWallpaperLibrary::GetCurrentImageName() const
{
    const auto slash = currentImage.rfind('/');
    return slash == std::string::npos ? currentImage : currentImage.substr(slash + 1);
}

int CWallpaperLibrary::FormatOfCurrentImage() const { return FormatOfFile(currentImage); }

int CWallpaperLibrary::FormatOfFile(const std::string& fileName)
{
    struct Entry {
        const char* ext;
        int code;
    };
    // Compared exactly: "JPG" is left to content detection.
    static const Entry table[] = {
        {"bmp", IMAGE_FORMAT_BMP}, {"gif", IMAGE_FORMAT_GIF}, {"jpg", IMAGE_FORMAT_JPG},
        {"jpeg", IMAGE_FORMAT_JPG}, {"png", IMAGE_FORMAT_PNG}, {"ico", IMAGE_FORMAT_ICO},
        {"tga", IMAGE_FORMAT_TGA}, {"pcx", IMAGE_FORMAT_PCX}, {"wbmp", IMAGE_FORMAT_WBMP},
        {"wmf", IMAGE_FORMAT_WMF}, {"emf", IMAGE_FORMAT_WMF}, {"pgx", IMAGE_FORMAT_PGX},
        {"pnm", IMAGE_FORMAT_PNM}, {"pgm", IMAGE_FORMAT_PNM}, {"ppm", IMAGE_FORMAT_PNM},
        {"ras", IMAGE_FORMAT_RAS},
    };
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return IMAGE_FORMAT_UNKNOWN;
    const std::string ext = fileName.substr(dot + 1);
    for (const Entry& e : table) {
        if (ext == e.ext)
            return e.code;
    }
    return IMAGE_FORMAT_UNKNOWN;
}

// ---- Timing --------------------------------------------------------------

uint32_t CWallpaperLibrary::NowSeconds() const { return static_cast<uint32_t>(clock_.Now()); }

bool CWallpaperLibrary::IsChangeDue()
{
    if (modeManual)
        return false;
    // Unsigned on purpose: a change time in the future (clock set back)
    // gives a huge elapsed time, so the change is due at once.
    const uint32_t now = NowSeconds();
    const uint32_t elapsed = now - lastChangeTime;
    // In 64 bits: a large period from an edited settings file (or typed in)
    // must not wrap around to a short one; beyond 2^32 s it is never due.
    const uint64_t period = (uint64_t(uint32_t(periodHours)) * 60u + uint32_t(periodMinutes)) * 60u;
    if (elapsed < period)
        return false;
    lastChangeTime = now;
    return true;
}

void CWallpaperLibrary::MarkChanged() { lastChangeTime = NowSeconds(); }

// ---- Search settings -----------------------------------------------------

std::unique_lock<std::recursive_mutex> CWallpaperLibrary::LockShared() const
{
    return std::unique_lock<std::recursive_mutex>(sharedMutex);
}

void CWallpaperLibrary::SetKeywords(const std::string& text)
{
    auto lock = LockShared();
    keywords = text;
}

void CWallpaperLibrary::SetExcludedWords(const std::string& text)
{
    auto lock = LockShared();
    excludedWords = text;
}

bool CWallpaperLibrary::AcceptsName(const std::string& name) const
{
    auto lock = LockShared();
    size_t pos = 0;
    while (pos < excludedWords.size()) {
        const size_t start = excludedWords.find_first_not_of("\r\n", pos);
        if (start == std::string::npos)
            break;
        size_t end = excludedWords.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = excludedWords.size();
        if (name.find(std::string_view(excludedWords).substr(start, end - start)) != std::string::npos)
            return false;
        pos = end;
    }
    return true;
}

CWallpaperLibrary::SearchSettings CWallpaperLibrary::GetSearchSettings() const
{
    auto lock = LockShared();
    SearchSettings s;
    s.keywords = keywords;
    s.searchJpg = searchJpg;
    s.searchPcx = searchPcx;
    s.searchPng = searchPng;
    s.searchGif = searchGif;
    s.minSizeKb = minSizeKb;
    s.maxSizeKb = maxSizeKb;
    s.maxNameLength = maxNameLength;
    s.cacheMaxFiles = cacheMaxFiles;
    return s;
}

void CWallpaperLibrary::UpdateDownloadedFiles(
    const std::function<void(std::vector<std::string>& files, int cacheMaxFiles)>& fn)
{
    auto lock = LockShared();
    fn(downloadedFiles, cacheMaxFiles);
}

void CWallpaperLibrary::IncrementResultCount() { resultCount.fetch_add(1); }

int CWallpaperLibrary::ReadResultCount() const { return resultCount.load(); }

void CWallpaperLibrary::ResetResultCount() { resultCount.store(0); }
