#include "platform/profile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <strings.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnlink {
namespace {

// A settings file is a few lines; anything far larger is not one.
constexpr off_t MaxProfileBytes = 1 << 20;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One line of the file as it was read, without its line end.
struct Line {
    std::string text;
    std::optional<std::string> section; // set for a section header line
    std::optional<std::string> key;     // set for a key=value line
    std::string value;
};

Line ParseLine(const std::string &raw)
{
    Line line;
    line.text = raw;
    const std::string t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
        const std::size_t close = t.find(']');
        if (close != std::string::npos)
            line.section = Trim(t.substr(1, close - 1));
        return line;
    }
    if (t.empty() || t.front() == ';')
        return line;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos)
        return line;
    line.key = Trim(t.substr(0, eq));
    line.value = Trim(t.substr(eq + 1));
    if (line.value.size() >= 2 && ((line.value.front() == '"' && line.value.back() == '"') ||
                                   (line.value.front() == '\'' && line.value.back() == '\'')))
        line.value = line.value.substr(1, line.value.size() - 2);
    return line;
}

struct ProfileFile {
    std::vector<Line> lines;
    bool crlf = false;
    bool endsWithNewline = true;
};

std::optional<ProfileFile> ReadProfile(const std::string &path)
{
    if (!ForeignFileProblem(path).empty())
        return std::nullopt;
    // Not blocking: a FIFO in place of the file would wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxProfileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t used = 0;
    while (used < data.size()) {
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(used);
    ProfileFile file;
    file.crlf = data.find("\r\n") != std::string::npos;
    file.endsWithNewline = data.empty() || data.back() == '\n';
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        if (nl == std::string::npos)
            nl = data.size();
        std::string raw = data.substr(pos, nl - pos);
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        file.lines.push_back(ParseLine(raw));
        pos = nl + 1;
    }
    return file;
}

// Value of key in section; nullopt when either is absent. The first section of that name
// and the first key of that name in it count.
std::optional<std::string> Lookup(const ProfileFile &file, const std::string &section,
                                  const std::string &key)
{
    bool inSection = false;
    bool seenSection = false;
    for (const Line &line : file.lines) {
        if (line.section) {
            if (inSection)
                return std::nullopt;
            inSection = !seenSection && SameName(*line.section, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (inSection && line.key && SameName(*line.key, key))
            return line.value;
    }
    return std::nullopt;
}

std::string CutToBuffer(const std::string &s, std::size_t bufferSize)
{
    if (bufferSize == 0)
        return {};
    std::string out = s.substr(0, std::min(s.size(), bufferSize - 1));
    // A NUL inside the value ends it, as a C string would.
    const std::size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

// The file a path names, symbolic links followed (also a link whose target does not exist
// yet); empty when the links go round in a loop.
std::string ResolveLinks(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        path = target.is_absolute() ? target.string() : (std::filesystem::path(path).parent_path() / target).string();
    }
    return {};
}

// Replaces the contents of the file at `path` in one rename, so that a failed write leaves
// the old file whole. The file keeps its permissions and, where allowed, its owner; a
// symbolic link stays a link and the file it points to is the one replaced. Whatever
// fails, no temporary file is left behind.
bool ReplaceFileContents(const std::string &path, const std::string &contents)
{
    const std::string target = ResolveLinks(path);
    if (target.empty())
        return false;
    if (!ForeignFileProblem(target).empty())
        return false;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    if (exists) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        // Only root may give a file away; for anyone else the owner is theirs already.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)!::fchown(fd, old.st_uid, old.st_gid);
    } else {
        // A new file is the user's alone (mkstemp made it so already; said here for the reader).
        ok = ::fchmod(fd, 0600) == 0;
    }
    for (std::size_t done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

std::string ForeignFileProblem(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        const passwd *owner = ::getpwuid(st.st_uid);
        return path + " belongs to another user (" +
               (owner && owner->pw_name ? std::string(owner->pw_name) : "user " + std::to_string(st.st_uid)) + ")";
    }
    return {};
}

std::string SettingsFileProblem(const std::string &fileName)
{
    return ForeignFileProblem(ProfilePath(fileName));
}

std::string ConfigDirectory()
{
    if (const char *dir = std::getenv("TARNLINK_CONFIG_DIR"); dir && *dir)
        return dir;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/tarnlink";
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/tarnlink";
}

std::string ProfilePath(const std::string &fileName)
{
    return ConfigDirectory() + "/" + fileName;
}

std::string GetPrivateProfileString(const std::string &section, const std::string &key,
                                    const std::string &defaultValue, std::size_t bufferSize,
                                    const std::string &fileName)
{
    const auto file = ReadProfile(ProfilePath(fileName));
    if (!file)
        return CutToBuffer(defaultValue, bufferSize);
    const auto value = Lookup(*file, section, key);
    return CutToBuffer(value ? *value : defaultValue, bufferSize);
}

std::uint32_t GetPrivateProfileInt(const std::string &section, const std::string &key,
                                   std::uint32_t defaultValue, const std::string &fileName)
{
    const auto file = ReadProfile(ProfilePath(fileName));
    if (!file)
        return defaultValue;
    const auto found = Lookup(*file, section, key);
    if (!found)
        return defaultValue;
    const std::string value = CutToBuffer(*found, 4096);
    std::size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) {
        negative = value[i] == '-';
        ++i;
    }
    std::uint64_t number = 0;
    bool anyDigit = false;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        anyDigit = true;
        number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
        if (number > 0xFFFFFFFFull)
            number = 0xFFFFFFFFull; // saturate instead of wrapping into a small number
    }
    if (!anyDigit || (negative && number != 0))
        return 0;
    return static_cast<std::uint32_t>(number);
}

bool WritePrivateProfileString(const std::string &section, const std::string &key,
                               const std::string &value, const std::string &fileName)
{
    const std::string path = ProfilePath(fileName);
    std::error_code ec;
    std::filesystem::create_directories(ConfigDirectory(), ec);
    ProfileFile file = ReadProfile(path).value_or(ProfileFile{});
    const std::string entry = key + "=" + value;

    // Find the section and, inside it, the key or the last key line.
    std::optional<std::size_t> sectionAt;
    std::optional<std::size_t> keyAt;
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const Line &line = file.lines[i];
        if (line.section) {
            if (sectionAt)
                break;
            if (SameName(*line.section, section))
                sectionAt = i;
            continue;
        }
        if (sectionAt) {
            if (line.key && SameName(*line.key, key)) {
                keyAt = i;
                break;
            }
            if (!Trim(line.text).empty())
                insertAt = i + 1;
        }
    }
    if (keyAt) {
        file.lines[*keyAt] = ParseLine(entry);
    } else if (sectionAt) {
        // After the section's last entry, so blank lines between sections stay where they are.
        if (insertAt <= *sectionAt)
            insertAt = *sectionAt + 1;
        file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ParseLine(entry));
    } else {
        if (!file.lines.empty() && !file.endsWithNewline)
            file.endsWithNewline = true;
        file.lines.push_back(ParseLine("[" + section + "]"));
        file.lines.push_back(ParseLine(entry));
    }

    const std::string eol = file.crlf ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        out += file.lines[i].text;
        if (i + 1 < file.lines.size() || file.endsWithNewline)
            out += eol;
    }
    return ReplaceFileContents(path, out);
}

} // namespace tarnlink
