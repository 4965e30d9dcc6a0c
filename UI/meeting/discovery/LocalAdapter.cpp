/*
 * Lists the host's network adapters, picks the one that stands for the host, and orders the
 * addresses a viewer may use. Each function taking no source reads the system adapters through a
 * temporary NetAdapterSource.
 */
#include "LocalAdapter.h"

#include "NetAdapterSource.h"

QVector<LocalAdapter> ListLocalAdapters() {
    return ListLocalAdapters(*NetAdapterSource::CreateSystem());
}

QVector<LocalAdapter> ListLocalAdapters(const NetAdapterSource& source) {
    QVector<LocalAdapter> adapters;
    for (const auto& a : source.Adapters()) {
        LocalAdapter adapter;
        adapter.name = QString::fromLocal8Bit(a.name.c_str());
        adapter.description = QString::fromLocal8Bit(a.description.c_str());
        adapter.ip = QString::fromLatin1(a.ip.c_str());
        adapter.dhcp = a.dhcp;
        // Only unusable addresses are skipped here; excluded adapters stay listed, so the DHCP
        // fallback below can still choose one.
        if (adapter.ip == QLatin1String("0.0.0.0") || adapter.ip == QLatin1String("127.0.0.1")) continue;
        adapters.push_back(adapter);
    }
    return adapters;
}

bool IsExcludedAdapter(const LocalAdapter& adapter) {
    static const char* const kExcludedWords[] = {"vmware", "virtual", "pppoe"};
    for (const char* word : kExcludedWords) {
        if (adapter.description.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    }
    return adapter.ip == QLatin1String("0.0.0.0") || adapter.ip == QLatin1String("127.0.0.1");
}

LocalAdapter SelectLocalAdapter() {
    return SelectLocalAdapter(*NetAdapterSource::CreateSystem());
}

LocalAdapter SelectLocalAdapter(const NetAdapterSource& source) {
    const auto adapters = ListLocalAdapters(source);
    // Preference goes to the first adapter, in system order, that is not virtual or dial-up.
    for (const auto& adapter : adapters) {
        if (!IsExcludedAdapter(adapter)) return adapter;
    }
    for (const auto& adapter : adapters) {
        // If every adapter is excluded, the first one using DHCP is taken even though it is
        // excluded.
        if (adapter.dhcp) return adapter;
    }
    return LocalAdapter();
}

QStringList HostAddresses(const NetAdapterSource& source) {
    QStringList addresses;
    const QString chosen = SelectLocalAdapter(source).ip;
    // The chosen adapter comes first even when it is an excluded DHCP fallback; the others follow
    // only if not excluded, and an address already present is not added twice.
    if (!chosen.isEmpty()) addresses << chosen;
    for (const auto& adapter : ListLocalAdapters(source)) {
        if (!IsExcludedAdapter(adapter) && !addresses.contains(adapter.ip)) addresses << adapter.ip;
    }
    return addresses;
}
