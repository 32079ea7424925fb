/*
 * Loads a configuration file into memory as lines and looks up single values by section and key,
 * with text helpers that other code shares. Each typed read goes through valueOf to FindKey, which
 * scans the lines afresh, and then checks the whole value before it touches the caller's variable.
 * A failed read returns false and leaves its reason in error_, so the message must be fetched
 * before the next read.
 */
#include "cfgfile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mono
{

// The cast keeps bytes from 0x80 up, such as UTF-8 letters, from counting as negative and being
// trimmed. Text made only of blanks gives an empty string.
std::string trimBlanks(const std::string& s)
{
    // Blanks here are spaces and control characters, as the old trim took them.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string upperAscii(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Checks the form by hand, then converts; value is untouched on failure. Blanks are not skipped,
// so callers trim first.
bool parseDecimal(const std::string& text, long double& value)
{
    if (text.empty()) return false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') i = 1;
    // Digits or a point must follow the sign: no "inf", "nan" or hex forms.
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits = true;
        else if (c != '.')
            break;
    }
    if (!digits) return false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= text.size()) return false;
        for (; i < text.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    // from_chars accepts no leading plus sign, so it is taken off here.
    const std::string body = text[0] == '+' ? text.substr(1) : text;
    double d = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    // The end check catches what the scan above lets through: 1.2.3 stops at the second point and
    // is refused. 1e400 fails as out of range.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size() || !std::isfinite(d)) return false;
    value = d;
    return true;
}

TCFGFile::TCFGFile(const std::string& path)
{
    // Binary mode leaves the line ends as they are for the loop below to split.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error_ = "\"" + path + "\" not found";
        return;
    }
    found_ = true;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    // Lines end in CR LF, LF or a lone CR; a final line break adds no empty line.
    std::string cur;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '\r' || c == '\n') {
            lines_.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines_.push_back(cur);
}

// Returns the line index of the first match, or -1. Case is ignored, but only the wanted key is
// trimmed: in the file, the key must start in the first column and touch the equals sign, so "Unit
// =" does not match Unit.
int TCFGFile::FindKey(const std::string& section, const std::string& key)
{
    if (!found_) return -1;
    if (lines_.empty()) {
        error_ = "[" + section + "] not found";
        return -1;
    }
    const std::string header = upperAscii("[" + trimBlanks(section) + "]");
    const int count = static_cast<int>(lines_.size());
    int start = -1;
    // A header on the last line has no key behind it.
    for (int i = 0; i < count - 1; ++i) {
        if (upperAscii(trimBlanks(lines_[i])) == header) {
            start = i;
            break;
        }
    }
    if (start < 0) {
        error_ = "[" + section + "] empty or not existent";
        return -1;
    }
    const std::string wanted = upperAscii(trimBlanks(key));
    for (int i = start + 1; i < count; ++i) {
        const std::string& line = lines_[i];
        // The next section begins here; a key of the same name further down belongs to that one.
        if (!line.empty() && line[0] == '[') break;
        if (!line.empty() && line[0] == ';') continue;
        const std::size_t eq = line.find('=');
        const std::string keyText = upperAscii(eq == std::string::npos ? line : line.substr(0, eq));
        if (!keyText.empty() && keyText == wanted) return i;
    }
    error_ = "[" + section + "], " + key + " not found";
    return -1;
}

bool TCFGFile::valueOf(const std::string& section, const std::string& key, const char* expected,
                       std::string& text)
{
    const int idx = FindKey(section, key);
    if (idx < 0) return false;
    // Sets the type error in advance, so the readers can just return false when the text does not
    // fit. After a successful read this text remains and means nothing.
    error_ = key + expected;
    const std::string& line = lines_[static_cast<std::size_t>(idx)];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    text = line.substr(eq + 1);
    return true;
}

// Accepts a comma as the decimal point and cuts a comment: "0,5 ; mm" gives 0.5. Only the first
// comma is changed, so 1,234.5 becomes 1.234.5 and is refused.
bool TCFGFile::ReadFloat(const std::string& section, const std::string& key, float& value)
{
    std::string text;
    if (!valueOf(section, key, ": float expected", text)) return false;
    text = text.substr(0, text.find(';'));
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos) text[comma] = '.';
    long double v = 0;
    if (!parseDecimal(trimBlanks(text), v)) return false;
    const float f = static_cast<float>(v);
    // A number can fit a double and still be too large for a float, such as 1e39.
    if (!std::isfinite(f)) return false;
    value = f;
    return true;
}

bool TCFGFile::ReadInteger(const std::string& section, const std::string& key, int& value)
{
    std::string text;
    if (!valueOf(section, key, ": integer expected", text)) return false;
    text = trimBlanks(text.substr(0, text.find(';')));
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    if (text.empty() || text[0] == '+') return false;
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so 12.5 is refused, and so is 3000000000, which does not fit
    // an int.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    value = v;
    return true;
}

// The text must start with a quote and ends at the next one, so a semicolon inside the quotes is
// kept and anything behind them is ignored. Without a closing quote the rest of the line is taken.
bool TCFGFile::ReadString(const std::string& section, const std::string& key, std::string& value)
{
    std::string text;
    if (!valueOf(section, key, ": string expected", text)) return false;
    text = trimBlanks(text);
    if (text.empty() || text[0] != '"') return false;
    const std::size_t close = text.find('"', 1);
    value = close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
    return true;
}

// Also finds a header on the last line, which FindKey reports as empty or not existent.
bool TCFGFile::SectionExists(const std::string& section) const
{
    if (!found_) return false;
    const std::string header = upperAscii("[" + trimBlanks(section) + "]");
    for (const std::string& line : lines_)
        if (upperAscii(trimBlanks(line)) == header) return true;
    return false;
}

} // namespace mono
