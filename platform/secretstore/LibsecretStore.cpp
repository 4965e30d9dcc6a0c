/*
 * Keeps secrets in the desktop secret service through libsecret, as items tagged with the
 * program's name and the account. CreateSecretStore chooses it only when the service's bus name
 * already has an owner and a probe search comes back without error. Otherwise it falls back to the
 * file store.
 */
#include "SecretStore.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace {

const char kServiceName[] = "org.freedesktop.secrets";

const SecretSchema* Schema()
{
    // Built once and shared; the entry with a null name ends the attribute list.
    static const SecretSchema schema = {
        "org.qjscreenshare.LoginSecret",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::string program) : program_(std::move(program)) {}

    bool Store(const std::string& account, const std::string& secret) override
    {
        // Removing every item of the program first leaves only this account's. The result is not
        // checked, so a failed clear does not stop the store.
        Clear();
        GError* error = nullptr;
        const std::string label = program_ + " sign-in";
        // Stored in the default collection, with a label built from the program's name.
        const gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &error, "application",
                                                       program_.c_str(), "account", account.c_str(), nullptr);
        if (error) g_error_free(error);
        return ok;
    }

    std::string Lookup(const std::string& account) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "application", program_.c_str(),
                                                    "account", account.c_str(), nullptr);
        if (error) g_error_free(error);
        // No matching item gives a null secret without an error, so a missing secret and a failed
        // search both give "".
        if (!secret) return std::string();
        std::string text(secret);
        // Released with libsecret's own call, since libsecret allocated the string.
        secret_password_free(secret);
        return text;
    }

    bool Clear() override
    {
        GError* error = nullptr;
        // Matching on the application alone removes the items of every account. Finding none is
        // not an error, so Clear then returns true.
        secret_password_clear_sync(Schema(), nullptr, &error, "application", program_.c_str(), nullptr);
        const bool ok = error == nullptr;
        if (error) g_error_free(error);
        return ok;
    }

    std::string Kind() const override { return "secret service"; }

private:
    std::string program_;
};

// A service that fails a plain search (no session, refusing every call)
// sends us to the file instead.
bool Usable()
{
    GError* error = nullptr;
    // The search result is discarded; only whether the service answered without an error matters.
    gchar* probe = secret_password_lookup_sync(Schema(), nullptr, &error, "application", "qj-probe", nullptr);
    const bool ok = error == nullptr;
    if (error) g_error_free(error);
    if (probe) secret_password_free(probe);
    return ok;
}

}  // namespace

bool SecretServiceAnswers()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (error) g_error_free(error);
        return false;
    }
    // NameHasOwner only reports whether the name has an owner, without activating the service. The
    // call gives up after 1000 ms, leaving owned false.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        owned = has;
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    // g_bus_get_sync hands out a reference that must be released.
    g_object_unref(bus);
    return owned;
}

std::unique_ptr<SecretStore> CreateSecretStore(const std::string& program, const std::string& filePath)
{
    // The bus check comes first, so the probe search runs only when a service already owns the
    // name.
    if (SecretServiceAnswers()) {
        if (Usable()) return std::make_unique<LibsecretStore>(program);
    }
    return CreateFileSecretStore(filePath);
}
