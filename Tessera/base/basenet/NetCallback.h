#pragma once

#include <functional>
#include <string>

// Outcome of one account request, delivered on the GUI thread:
// (errcode, errmsg, result); 0 is success, texts are UTF-8.
using NetCallback = std::function<void(int errcode, std::string errmsg, std::string result)>;
