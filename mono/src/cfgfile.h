#pragma once
// Reader of the module's sectioned configuration file. Loads the whole file
// once and answers typed reads of single keys; never writes it.
#include <string>
#include <vector>

namespace mono
{

class TCFGFile
{
  public:
    explicit TCFGFile(const std::string& path);

    bool Exists() const { return found_; }
    bool ReadFloat(const std::string& section, const std::string& key, float& value);
    bool ReadInteger(const std::string& section, const std::string& key, int& value);
    bool ReadString(const std::string& section, const std::string& key, std::string& value);
    bool SectionExists(const std::string& section) const;
    std::string ErrorMessage() const { return "Configuration file: " + error_; }
    int FindKey(const std::string& section, const std::string& key);

  private:
    // The text after the first "=" of the key's line, or false with the error text set.
    bool valueOf(const std::string& section, const std::string& key, const char* expected, std::string& text);

    std::vector<std::string> lines_;
    bool found_ = false;
    std::string error_;
};

// Helpers shared with the forms.
std::string trimBlanks(const std::string& s);
std::string upperAscii(std::string s);
// A decimal number with "." as the point, read as a whole (no locale).
bool parseDecimal(const std::string& text, long double& value);

} // namespace mono
