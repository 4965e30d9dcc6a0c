// Type 2, host to viewer: the names of the other viewers, whether each is a phone and
// whether each is cut off ("cut_off", written only when one is: peers that do not know it
// read the rest as before, and a list without it has nobody cut off).
#pragma once

#include <list>
#include <memory>
#include <string>

#include "IData.h"

class UserListData : public IData {
public:
    UserListData() = default;
    UserListData(std::list<std::string> list, std::list<bool> mobile, std::list<bool> cutOff = {})
        : list(std::move(list)), mobile(std::move(mobile)), cutOff(std::move(cutOff)) {}

    static std::shared_ptr<UserListData> Parse(const std::string& text);
    // The JSON null (and a line feed) when both lists are empty.
    std::string ToJson() const override;
    int Type() const override { return 2; }

    std::list<std::string> list;
    std::list<bool> mobile;
    // As read: compare its length with the names' before trusting it.
    std::list<bool> cutOff;
};
