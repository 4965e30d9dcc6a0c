/*
 * Reads a viewer's connection URL. QueryValue picks one query argument by its exact name, and
 * IsClientId checks the optional client id.
 */
#include "MeetingProtocol.h"

#include <algorithm>

std::string MeetingProtocol::QueryValue(const std::vector<std::string>& arguments, const std::string& name) {
    for (const std::string& argument : arguments) {
        // The name must be followed by '='. "name" alone and "namex=1" are skipped, while "name="
        // gives an empty value.
        if (argument.size() <= name.size() || argument.compare(0, name.size(), name) != 0 ||
            argument[name.size()] != '=') {
            continue;
        }
        std::string value = argument.substr(name.size() + 1);
        // For example, "name=ab c" gives "ab+c".
        std::replace(value.begin(), value.end(), ' ', '+');
        return value;
    }
    return std::string();
}

bool MeetingProtocol::IsClientId(const std::string& text) {
    if (text.size() < 8 || text.size() > 64) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}
