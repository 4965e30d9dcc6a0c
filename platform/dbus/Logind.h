// Where logind answers on the system bus: its Manager object, whose signal tells of a
// sleep to come and whose locks hold it back.
#pragma once

namespace logind {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace logind
