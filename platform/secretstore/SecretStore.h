#pragma once

#include <memory>
#include <string>

// One secret per account of a program, kept for its user outside the
// program's settings file.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Keeps secret for account, replacing whatever the program kept before
    // (one account at a time). False when it could not be kept.
    virtual bool Store(const std::string& account, const std::string& secret) = 0;
    // The secret kept for account; "" when there is none.
    virtual std::string Lookup(const std::string& account) = 0;
    // Forgets every secret of the program. False when something is left.
    virtual bool Clear() = 0;
    // "secret service" or "file", for log lines and tests.
    virtual std::string Kind() const = 0;
};

// Whether a secret service owns its name on the session bus now (asked
// without starting one).
bool SecretServiceAnswers();

// The desktop's secret service when one answers, with program as the
// application attribute of the items; otherwise the file at filePath.
std::unique_ptr<SecretStore> CreateSecretStore(const std::string& program, const std::string& filePath);

// A file holding the secret, readable and writable by the user only, written
// anew in one step; a file that others could read, or that is not the
// user's, is never trusted.
std::unique_ptr<SecretStore> CreateFileSecretStore(const std::string& filePath);
