// Type 2, host to viewer: the names of the other viewers and whether each is a phone.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "IData.h"

class UserListData : public IData {
public:
    UserListData() = default;
    UserListData(std::list<std::string> list, std::list<bool> mobile) : list(std::move(list)), mobile(std::move(mobile)) {}

    static std::shared_ptr<UserListData> Parse(const std::string& text);
    // The JSON null (and a line feed) when both lists are empty.
    std::string ToJson() const override;
    int Type() const override { return 2; }

    std::list<std::string> list;
    std::list<bool> mobile;
};
