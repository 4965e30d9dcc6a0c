#include "MeetingProtocol.h"

#include <algorithm>

std::string MeetingProtocol::QueryValue(const std::vector<std::string>& arguments, const std::string& name) {
    for (const std::string& argument : arguments) {
        if (argument.size() <= name.size() || argument.compare(0, name.size(), name) != 0 ||
            argument[name.size()] != '=') {
            continue;
        }
        std::string value = argument.substr(name.size() + 1);
        std::replace(value.begin(), value.end(), ' ', '+');
        return value;
    }
    return std::string();
}
