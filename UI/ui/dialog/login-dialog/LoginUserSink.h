#pragma once

#include <string>

// The application side of a sign-in: it takes the user record the account
// module returned and says who is signed in now. The application object
// implements it; the login dialog only holds a pointer.
class LoginUserSink {
public:
    virtual ~LoginUserSink() = default;
    // The user record JSON of a successful account sign-in.
    virtual void OnUserStateChanged(const std::string& userJson) = 0;
    // The signed-in user's id, 0 when nobody is signed in.
    virtual int UserId() const = 0;
};
