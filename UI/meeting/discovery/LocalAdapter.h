// The local network adapters as the announcement and the host's address display see them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class NetAdapterSource;

struct LocalAdapter {
    QString name;
    QString description;
    QString ip;
    bool dhcp = false;
};

// Adapters with a usable first address (neither "0.0.0.0" nor "127.0.0.1"), in system order.
QVector<LocalAdapter> ListLocalAdapters();
QVector<LocalAdapter> ListLocalAdapters(const NetAdapterSource& source);

// The adapter whose address stands for this host; all fields empty when there is none.
LocalAdapter SelectLocalAdapter();
LocalAdapter SelectLocalAdapter(const NetAdapterSource& source);

// The addresses viewers may find this host's share at: the adapter that stands for the
// host first, then every other adapter that is not excluded, each once.
QStringList HostAddresses(const NetAdapterSource& source);

// True for adapters named as virtual machine, virtual or dial-up adapters (any letter case).
bool IsExcludedAdapter(const LocalAdapter& adapter);
