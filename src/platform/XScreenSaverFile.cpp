// SPDX-License-Identifier: GPL-3.0-or-later
#include "XScreenSaverFile.h"

#include "Folders.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumora {

namespace {

// Parse refuses content above this size (4 MiB) as not a settings file.
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;
// Written as the name of every entry EntryLine makes; CommandOf drops any quoted name, so matching
// goes by command alone.
const char* const kEntryName = "\"Lumora\"";

// Newlines never reach here because content is split into lines first; counting carriage return as
// blank lets Trim clean lines of a file with CRLF endings.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        ++a;
    while (b > a && IsBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// A line ending in an odd number of backslashes continues on the next one.
bool Continues(const std::string& line)
{
    // Counts the run of trailing backslashes: a line ending in one backslash continues, while one
    // ending in two ends with an escaped backslash and does not.
    size_t n = 0;
    for (size_t i = line.size(); i > 0 && line[i - 1] == '\\'; --i)
        ++n;
    return n % 2 == 1;
}

struct Entry {
    std::string text;  // trimmed, without the separator
    size_t line;       // physical line where it starts
};

// The parsed file: its physical lines and where the three resources we
// write sit. Line ranges are [first, last].
struct ParsedFile {
    // Every physical line without its newline; the edited file is rebuilt from these.
    std::vector<std::string> lines;
    // getline loses the last newline, so Join puts it back only when this says it was there.
    bool finalNewline = true;
    struct Range {
        size_t first = 0, last = 0;
        // False until Parse meets the key; first and last then bound the key's line and its
        // continuation lines.
        bool present = false;
    };
    Range programs, mode, selected;
    // The program list split into entries, in order; an entry's index is the number that
    // "selected:" refers to.
    std::vector<Entry> entries;
};

// Keys may carry '*', '.' or '-', so lines such as "*programs:" parse as settings; only the bare
// names programs, mode and selected are tracked, and the rest are left untouched.
bool KeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '*' || c == '-';
}

std::string ValueOf(const std::string& line)
{
    // Only the first colon counts, so a value that holds colons stays whole; with no colon the
    // value is empty.
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
}

// Splits the program list into entries at its "\n" separators and notes the
// physical line each one starts on.
std::vector<Entry> SplitPrograms(const std::vector<std::string>& lines, size_t first, size_t last)
{
    // joined holds the lines' values end to end, and lineOf holds the source line of each of its
    // characters; both grow by the same amount, the added space included, so any position in
    // joined maps to a line.
    std::string joined;
    std::vector<size_t> lineOf;
    for (size_t k = first; k <= last; ++k) {
        std::string part = lines[k];
        // Parse has checked that the first line has a colon; the key before it is dropped.
        if (k == first)
            part = part.substr(part.find(':') + 1);
        // The continuation backslash is not part of the value.
        if (Continues(part))
            part.pop_back();
        joined += part;
        lineOf.insert(lineOf.end(), part.size(), k);
        joined += ' ';
        lineOf.push_back(k);
    }
    std::vector<Entry> entries;
    size_t start = 0;
    // Skips leading blanks, so an entry's line is that of its first visible character; empty
    // pieces, such as the one after a final separator, give no entry.
    auto flush = [&](size_t end) {
        size_t a = start;
        while (a < end && (IsBlank(joined[a]) || joined[a] == ' '))
            ++a;
        const std::string text = Trim(joined.substr(a, end - a));
        if (!text.empty())
            entries.push_back({text, lineOf[a]});
    };
    for (size_t j = 0; j + 1 < joined.size(); ++j) {
        if (joined[j] == '\\' && joined[j + 1] == 'n') {
            flush(j);
            start = j + 2;
            ++j;
        }
    }
    flush(joined.size());
    return entries;
}

bool Parse(const std::string& content, ParsedFile& out, std::string& error)
{
    if (content.size() > kMaxFileSize) {
        error = "it is too large to be a settings file";
        return false;
    }
    // A NUL byte marks the content as binary, and the whole file is refused.
    if (content.find('\0') != std::string::npos) {
        error = "it is not a text file";
        return false;
    }
    std::string line;
    std::istringstream in(content);
    while (std::getline(in, line))
        out.lines.push_back(line);
    // Records whether the content ended with a newline; an empty file counts as ending in one.
    out.finalNewline = content.empty() || content.back() == '\n';

    for (size_t i = 0; i < out.lines.size(); ++i) {
        const size_t first = i;
        // A resource spans its first line and every line continued from it; the last line of the
        // file ends it even if that line still continues.
        while (Continues(out.lines[i]) && i + 1 < out.lines.size())
            ++i;
        const std::string head = Trim(out.lines[first]);
        // Blank lines and lines starting with ! or # are kept as they are; a comment ending in a
        // backslash takes the lines it continues along with it.
        if (head.empty() || head[0] == '!' || head[0] == '#')
            continue;
        size_t k = 0;
        while (k < head.size() && KeyChar(head[k]))
            ++k;
        const std::string key = head.substr(0, k);
        while (k < head.size() && IsBlank(head[k]))
            ++k;
        // Anything other than a key, optional blanks and a colon makes the whole file refused, so
        // a file this parser cannot read is never rewritten.
        if (key.empty() || k >= head.size() || head[k] != ':') {
            error = "line " + std::to_string(first + 1) + " is not a setting";
            return false;
        }
        ParsedFile::Range* range = key == "programs" ? &out.programs
                                   : key == "mode"   ? &out.mode
                                   : key == "selected" ? &out.selected
                                                       : nullptr;
        if (!range)
            continue;
        // A second copy of a tracked key refuses the file rather than picking one of the copies to
        // edit.
        if (range->present) {
            error = "it sets \"" + key + "\" twice";
            return false;
        }
        // Still continuing here means the list ran into the end of the file. mode and selected may
        // do that, but the program list may not, because entries are inserted before its last
        // line.
        if (Continues(out.lines[i]) && key == "programs") {
            error = "its program list does not end";
            return false;
        }
        *range = {first, i, true};
    }
    if (out.programs.present)
        out.entries = SplitPrograms(out.lines, out.programs.first, out.programs.last);
    return true;
}

// The command of an entry: without the disabling "-", the visual ("GL:")
// and the quoted name.
std::string CommandOf(const std::string& entry, bool& disabled)
{
    // Example: - GL: "Lumora" /opt/lumora.scr --root gives disabled true and the command
    // /opt/lumora.scr --root. A visual prefix counts only as letters, digits or underscores
    // directly before a colon; a name whose quote never closes leaves an empty command.
    std::string s = Trim(entry);
    disabled = !s.empty() && s[0] == '-';
    if (disabled)
        s = Trim(s.substr(1));
    size_t k = 0;
    while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_'))
        ++k;
    if (k > 0 && k < s.size() && s[k] == ':')
        s = Trim(s.substr(k + 1));
    if (!s.empty() && s[0] == '"') {
        const size_t end = s.find('"', 1);
        s = end == std::string::npos ? std::string() : Trim(s.substr(end + 1));
    }
    return s;
}

bool IsLumoraCommand(const std::string& command)
{
    // Takes the first word. A word quoted whole is unquoted, and when a quoted path holds spaces
    // the word runs up to the closing quote. It matches on the file name lumora.scr in any folder,
    // so an entry for the saver at another path is found too.
    std::string word = command.substr(0, command.find_first_of(" \t"));
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'')
        word = word.substr(1, word.size() - 2);
    else if (!word.empty() && word.front() == '\'') {
        const size_t end = command.find('\'', 1);
        word = end == std::string::npos ? word : command.substr(1, end - 1);
    }
    const std::string tail = "/lumora.scr";
    return word.size() >= tail.size() && word.compare(word.size() - tail.size(), tail.size(), tail) == 0;
}

std::string EntryLine(const std::string& command, bool last)
{
    // Four tabs, the name, the command and the separator backslash-n; every line except the list's
    // last ends in a further backslash to continue. Example: for /x/lumora.scr --root the line
    // ends with --root, two tabs, four spaces, then \n\.
    return std::string("\t\t\t\t") + kEntryName + "  " + command + "\t\t    \\n" + (last ? "" : "\\");
}

// The program list of the system's defaults ("*programs:"), as lines of a
// user file; a list with no entries when there is none.
std::vector<std::string> DefaultProgramBlock(const std::optional<std::string>& defaults)
{
    if (defaults) {
        std::vector<std::string> lines;
        std::istringstream in(*defaults);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string head = Trim(lines[i]);
            // Only a line that starts with *programs: after trimming is used; its key becomes the
            // user file's programs: and the text after those ten characters is kept.
            if (head.rfind("*programs:", 0) != 0)
                continue;
            std::vector<std::string> block{"programs:" + head.substr(10)};
            size_t k = i;
            while (Continues(lines[k]) && k + 1 < lines.size())
                block.push_back(lines[++k]);
            // The block is used only if it spans several lines and its last line ends the list,
            // because PlaceEntry inserts before that last line; otherwise the search goes on.
            if (!Continues(block.back()) && block.size() > 1)
                return block;
        }
    }
    // A header that continues onto an empty last line: inserting before that line gives a list
    // with one entry.
    return {"programs:\t\t\t\t\t\t\t\t      \\", ""};
}

int SelectedNumber(const std::string& value, bool& ok)
{
    // Digits only and at most eight of them, so stoi cannot overflow; a negative or any other
    // value gives -1 with ok false.
    ok = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 9;
    return ok ? std::stoi(value) : -1;
}

// The "selected:" line with its number replaced, spacing kept.
std::string WithNumber(const std::string& line, int number)
{
    const size_t colon = line.find(':');
    // The first run of digits after the colon is replaced. Example: selected:\t7 with 8 gives
    // selected:\t8; a line with no digits comes back as it is.
    const size_t a = line.find_first_of("0123456789", colon);
    if (a == std::string::npos)
        return line;
    const size_t b = line.find_first_not_of("0123456789", a);
    return line.substr(0, a) + std::to_string(number) + (b == std::string::npos ? "" : line.substr(b));
}

std::string Join(const std::vector<std::string>& lines, bool finalNewline)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // Every line except the last is followed by a newline; the last gets one only when
        // finalNewline is set.
        if (i + 1 < lines.size() || finalNewline)
            out += '\n';
    }
    return out;
}

bool ReadFile(const std::string& path, std::optional<std::string>& content, std::string& error)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file counts as success with an empty optional, which callers tell apart from
        // an empty file.
        if (errno == ENOENT) {
            content.reset();
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    // A directory or device is refused rather than read.
    if (!S_ISREG(st.st_mode)) {
        error = "it is not a file";
        return false;
    }
    // Binary mode keeps the bytes as they are on disk, carriage returns included.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "it cannot be read";
        return false;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        error = "it cannot be read";
        return false;
    }
    content = buf.str();
    return true;
}

// Lines to replace (by the first line of a resource), to insert (before a
// line) and to add at the end.
struct LineEdits {
    // Keyed by a resource's first line. The value holds the last line the resource covers and its
    // new text, which may contain a newline to become several lines, or nullopt to drop those
    // lines.
    std::map<size_t, std::pair<size_t, std::optional<std::string>>> replace; // first -> (last, new line or removal)
    std::map<size_t, std::vector<std::string>> insertBefore;
    std::vector<std::string> append;
};

struct Placement {
    int ours = -1;       // number of the Lumora entry in the list
    int insertedAt = -1; // where it was added, -1 when it was there already
};

// The Lumora entry: reuse one that runs this very command, otherwise
// rewrite a stale one that has a line of its own, otherwise add one just
// before the list's last line, so the other entries keep their numbers.
Placement PlaceEntry(const ParsedFile& file, const std::string& command, const std::optional<std::string>& defaults,
                     LineEdits& edits)
{
    Placement at;
    // First choice: an enabled entry whose command is exactly ours; it is left alone and its
    // number is used.
    for (size_t e = 0; e < file.entries.size() && at.ours < 0; ++e) {
        bool disabled = false;
        if (CommandOf(file.entries[e].text, disabled) == command && !disabled)
            at.ours = int(e);
    }
    for (size_t e = 0; e < file.entries.size() && at.ours < 0; ++e) {
        bool disabled = false;
        const Entry& entry = file.entries[e];
        // Alone on a line that the list continues after.
        const bool alone = (e == 0 || file.entries[e - 1].line != entry.line) &&
                           (e + 1 == file.entries.size() || file.entries[e + 1].line != entry.line) &&
                           entry.line != file.programs.first && Continues(file.lines[entry.line]);
        if (IsLumoraCommand(CommandOf(entry.text, disabled)) && alone) {
            edits.replace[entry.line] = {entry.line, EntryLine(command, false)};
            at.ours = int(e);
        }
    }
    if (at.ours >= 0)
        return at;

    // before counts the entries on lines ahead of the list's last line, and that count is the
    // number the new entry takes. Example: one entry on each of three lines, the third being the
    // list's last, gives 2; the old third entry becomes number 3.
    size_t before = 0;
    if (!file.programs.present) {
        // With no list in the file, the system's list, or an empty one, is copied with our entry
        // before its last line and added at the end of the file.
        std::vector<std::string> block = DefaultProgramBlock(defaults);
        for (const Entry& e : SplitPrograms(block, 0, block.size() - 1))
            if (e.line < block.size() - 1)
                ++before;
        block.insert(block.end() - 1, EntryLine(command, false));
        at.insertedAt = int(before);
        edits.append.insert(edits.append.end(), block.begin(), block.end());
    } else if (file.programs.last > file.programs.first) {
        for (const Entry& e : file.entries)
            if (e.line < file.programs.last)
                ++before;
        edits.insertBefore[file.programs.last].push_back(EntryLine(command, false));
        at.insertedAt = int(before);
    } else {
        // A list on one line: it gets a continuation so our line can follow.
        std::string head = file.lines[file.programs.first];
        const std::string value = ValueOf(head);
        while (!head.empty() && IsBlank(head.back()))
            head.pop_back();
        // The header must end in a separator and a backslash. An empty value needs only the
        // backslash, a value already ending in \n needs only the backslash, and anything else
        // needs both. Our line then ends the list without a backslash and takes the number after
        // all existing entries.
        if (value.empty())
            head += "\t\\";
        else if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\\n") == 0)
            head += "\\";
        else
            head += " \\n\\";
        // The replacement text holds a newline, so Join writes the header and our entry as two
        // lines.
        edits.replace[file.programs.first] = {file.programs.first, head + "\n" + EntryLine(command, true)};
        at.insertedAt = int(file.entries.size());
    }
    at.ours = at.insertedAt;
    return at;
}

std::string ApplyEdits(const ParsedFile& file, const LineEdits& edits)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (auto ins = edits.insertBefore.find(i); ins != edits.insertBefore.end())
            out.insert(out.end(), ins->second.begin(), ins->second.end());
        // A replacement skips through the range's last line; any insertion before the same line
        // comes ahead of the replacement.
        if (auto rep = edits.replace.find(i); rep != edits.replace.end()) {
            if (rep->second.second)
                out.push_back(*rep->second.second);
            i = rep->second.first;
            continue;
        }
        out.push_back(file.lines[i]);
    }
    out.insert(out.end(), edits.append.begin(), edits.append.end());
    // Lines added at the end start on a line of their own.
    return Join(out, file.finalNewline || !edits.append.empty());
}

} // namespace


std::string XScreenSaverCommand(const std::string& saverPath)
{
    // Control characters, DEL and backslash make the result empty, because a backslash or a line
    // end would change how the resource line reads. Example: /opt/my app/lumora.scr becomes
    // '/opt/my app/lumora.scr' --root; bytes from 0x80 up count as plain, so UTF-8 paths stay
    // bare.
    bool plain = !saverPath.empty();
    for (unsigned char c : saverPath) {
        if (c < 0x20 || c == 0x7f || c == '\\')
            return {};
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c >= 0x80))
            plain = false;
    }
    if (saverPath.empty())
        return {};
    std::string quoted = saverPath;
    if (!plain) {
        // Single quotes take everything literally; a quote in the path ends
        // the quoted run and is given escaped.
        quoted = "'";
        for (char c : saverPath)
            quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
        quoted += "'";
    }
    return quoted + " --root";
}

XScreenSaverEdit EditXScreenSaverFile(const std::optional<std::string>& existing, const std::string& saverPath,
                                      bool active, const std::optional<std::string>& state,
                                      const std::optional<std::string>& defaults)
{
    XScreenSaverEdit edit;
    const std::string command = XScreenSaverCommand(saverPath);
    if (command.empty()) {
        edit.error = "the program's path cannot be written into it";
        return edit;
    }
    if (!existing && !active) {
        // Nothing to put back, and no reason to start a file.
        edit.ok = true;
        return edit;
    }
    ParsedFile file;
    // Without a file the ParsedFile stays empty, and PlaceEntry appends a whole program list.
    if (existing && !Parse(*existing, file, edit.error))
        return edit;

    LineEdits edits;
    // The entry is placed even when not active, so the list keeps it either way.
    const Placement at = PlaceEntry(file, command, defaults, edits);

    // Mode and selection.
    const std::string modeLine = file.mode.present ? file.lines[file.mode.first] : std::string();
    const std::string selectedLine = file.selected.present ? file.lines[file.selected.first] : std::string();
    bool numberOk = false;
    const int selectedNow = file.selected.present ? SelectedNumber(ValueOf(selectedLine), numberOk) : -1;
    // True only when the file already shows what an earlier activation wrote: mode one and a valid
    // number equal to our entry's, for an entry that was not just added. Only then do mode and
    // selection belong to us rather than to the user.
    const bool alreadyOurs = ValueOf(modeLine) == "one" && numberOk && selectedNow == at.ours && at.insertedAt < 0;

    // If the key is present, its whole range is replaced, or removed for nullopt. If it is absent,
    // text is appended and nullopt does nothing.
    auto setLine = [&](const ParsedFile::Range& range, const std::optional<std::string>& text) {
        if (range.present)
            edits.replace[range.first] = {range.last, text};
        else if (text)
            edits.append.push_back(*text);
    };

    if (active) {
        if (!alreadyOurs) {
            // The user's selection as it will read once our entry is in the list.
            std::string keepSelected = selectedLine;
            // Example: the user had selected 5 and our entry goes in at 3, so the saved line reads
            // 6 and still points at the same program once the list shifts.
            if (numberOk && at.insertedAt >= 0 && selectedNow >= at.insertedAt)
                keepSelected = WithNumber(selectedLine, selectedNow + 1);
            edit.writeState = true;
            // Two lines, mode then selected, each empty when the file lacked it; when the settings
            // are already ours, the earlier saved state is left in place.
            edit.state = modeLine + "\n" + keepSelected + "\n";
        }
        setLine(file.mode, std::string("mode:\t\tone"));
        setLine(file.selected, "selected:\t" + std::to_string(at.ours));
    } else if (alreadyOurs) {
        // Without a saved state the mode falls back to random and the selection stays. A saved
        // empty line stands for a key the file did not have, and it removes that key.
        std::optional<std::string> oldMode = std::string("mode:\t\trandom");
        std::optional<std::string> oldSelected = selectedLine;
        if (state) {
            const size_t nl = state->find('\n');
            const std::string m = state->substr(0, nl);
            const std::string s = nl == std::string::npos ? std::string() : state->substr(nl + 1, state->find('\n', nl + 1) - nl - 1);
            oldMode = m.empty() ? std::nullopt : std::optional<std::string>(m);
            oldSelected = s.empty() ? std::nullopt : std::optional<std::string>(s);
        }
        setLine(file.mode, oldMode);
        setLine(file.selected, oldSelected);
        edit.removeState = true;
    } else if (state) {
        // The user chose another mode since; theirs stays.
        edit.removeState = true;
    }

    edit.content = ApplyEdits(file, edits);
    // A new file is always written; an existing one only when its text changed.
    edit.writeFile = !existing || edit.content != *existing;
    edit.ok = true;
    return edit;
}

XScreenSaverRegistration::XScreenSaverRegistration(std::string home, std::string stateFolder,
                                                   std::string appDefaults)
    : home_(std::move(home))
    , stateFolder_(std::move(stateFolder))
    , appDefaults_(std::move(appDefaults))
{
    // Without a given path, the first readable of the usual app-defaults files is used; if none is
    // readable the path stays empty and the default list with it.
    if (appDefaults_.empty()) {
        for (const char* p : {"/etc/X11/app-defaults/XScreenSaver", "/usr/share/X11/app-defaults/XScreenSaver",
                              "/etc/X11/app-defaults/XScreenSaver-nogl"}) {
            if (::access(p, R_OK) == 0) {
                appDefaults_ = p;
                break;
            }
        }
    }
}

std::string XScreenSaverRegistration::FilePath() const
{
    return JoinPath(home_, ".xscreensaver");
}

std::string XScreenSaverRegistration::StatePath() const
{
    return JoinPath(stateFolder_, "xscreensaver-mode");
}

bool XScreenSaverRegistration::Register(const std::string& saverPath, bool active, std::string& error)
{
    const std::string path = FilePath();
    std::optional<std::string> existing, state, defaults;
    std::string why;
    // Only a failure to read the user's file stops the work; a missing file is fine.
    if (!ReadFile(path, existing, why)) {
        error = "Lumora could not register with XScreenSaver: " + path + " was left as it is, because " + why + ".";
        return false;
    }
    std::string ignored;
    // Failures reading the saved state or the defaults are ignored, and the optional then stays
    // empty.
    ReadFile(StatePath(), state, ignored);
    if (!appDefaults_.empty())
        ReadFile(appDefaults_, defaults, ignored);

    const XScreenSaverEdit edit = EditXScreenSaverFile(existing, saverPath, active, state, defaults);
    if (!edit.ok) {
        error = "Lumora could not register with XScreenSaver: " + path + " was left as it is, because " +
                edit.error + ".";
        return false;
    }
    // The user's mode is kept before the file changes, so it is never lost.
    if (edit.writeState && !(MakeFolders(stateFolder_) && WriteTextFileAtomically(StatePath(), edit.state, 0600))) {
        error = "Lumora could not register with XScreenSaver: " + StatePath() + " cannot be written.";
        return false;
    }
    // The user file gets 0644 and the state gets 0600, and both are replaced atomically.
    if (edit.writeFile && !WriteTextFileAtomically(path, edit.content, 0644)) {
        error = "Lumora could not register with XScreenSaver: " + path + " cannot be written.";
        return false;
    }
    // The state is removed only after the file is written, so a failed write leaves the saved
    // state in place.
    if (edit.removeState)
        ::unlink(StatePath().c_str());
    return true;
}

} // namespace lumora
