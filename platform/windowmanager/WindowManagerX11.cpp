#include "WindowManager.h"

#include <QByteArray>
#include <QSysInfo>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace WindowManager {

namespace {

// The extended window manager hints' directions of _NET_WM_MOVERESIZE.
enum Direction : uint32_t {
    kSizeTopLeft = 0,
    kSizeTop = 1,
    kSizeTopRight = 2,
    kSizeRight = 3,
    kSizeBottomRight = 4,
    kSizeBottom = 5,
    kSizeBottomLeft = 6,
    kSizeLeft = 7,
    kMove = 8,
    kCancel = 11,
};

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* Connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

// An atom stays valid as long as the X server runs, so each name costs one round trip
// per connection, not one per pointer motion of a drag. GUI thread only.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    static xcb_connection_t* cachedFor = nullptr;
    static std::map<std::string, xcb_atom_t> cache;
    if (connection != cachedFor) {
        cache.clear();
        cachedFor = connection;
    }
    if (const auto known = cache.find(name); known != cache.end()) return known->second;
    const QByteArray text(name);
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, text.size(), text.constData()), nullptr));
    if (!reply) return XCB_ATOM_NONE;
    cache.emplace(name, reply->atom);
    return reply->atom;
}

// The window a compliant window manager names on the root and on itself
// (_NET_SUPPORTING_WM_CHECK), or none when no such manager runs now.
xcb_window_t SupportingWindow(xcb_connection_t* connection, xcb_window_t of, xcb_atom_t check)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, of, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

bool ManagerTakesMoveResize(xcb_connection_t* connection, xcb_atom_t moveResize)
{
    const xcb_window_t root = QX11Info::appRootWindow();
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t manager = SupportingWindow(connection, root, check);
    // A property left behind by a manager that has gone names a window that
    // no longer names itself.
    if (manager == XCB_WINDOW_NONE || SupportingWindow(connection, manager, check) != manager) return false;
    Reply<xcb_get_property_reply_t> supported(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
        nullptr));
    if (!supported || supported->type != XCB_ATOM_ATOM) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / static_cast<int>(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == moveResize) return true;
    }
    return false;
}

uint32_t DirectionOf(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge)) return kSizeTopLeft;
    if (edges == (Qt::TopEdge | Qt::RightEdge)) return kSizeTopRight;
    if (edges == (Qt::BottomEdge | Qt::LeftEdge)) return kSizeBottomLeft;
    if (edges == (Qt::BottomEdge | Qt::RightEdge)) return kSizeBottomRight;
    if (edges == Qt::TopEdge) return kSizeTop;
    if (edges == Qt::BottomEdge) return kSizeBottom;
    if (edges == Qt::LeftEdge) return kSizeLeft;
    if (edges == Qt::RightEdge) return kSizeRight;
    return kMove;
}

void SendMoveResize(xcb_connection_t* connection, xcb_atom_t moveResize, WId window, QPoint pointer,
                    uint32_t direction)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window);
    message.type = moveResize;
    message.data.data32[0] = static_cast<uint32_t>(pointer.x());
    message.data.data32[1] = static_cast<uint32_t>(pointer.y());
    message.data.data32[2] = direction;
    message.data.data32[3] = direction == kCancel ? 0 : XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1;  // from a normal application
    xcb_send_event(connection, 0, QX11Info::appRootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

}  // namespace

bool DisplayedOrigin(WId window, QPoint* origin)
{
    xcb_connection_t* connection = Connection();
    if (!window || !connection) return false;
    // Through the toolkit's own connection, so the answer comes after every
    // request the toolkit has already made for the window.
    Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, static_cast<xcb_window_t>(window), QX11Info::appRootWindow(), 0, 0),
        nullptr));
    if (!reply) return false;
    if (origin) *origin = QPoint(reply->dst_x, reply->dst_y);
    return true;
}

bool BeginMoveResize(WId window, QPoint pointer, Qt::Edges edges)
{
    xcb_connection_t* connection = Connection();
    if (!window || !connection) return false;
    const xcb_atom_t moveResize = Atom(connection, "_NET_WM_MOVERESIZE");
    if (moveResize == XCB_ATOM_NONE || !ManagerTakesMoveResize(connection, moveResize)) return false;
    // The press gave this program the pointer; the manager cannot take it
    // while we hold it.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    SendMoveResize(connection, moveResize, window, pointer, DirectionOf(edges));
    return true;
}

void CancelMoveResize(WId window)
{
    xcb_connection_t* connection = Connection();
    if (!window || !connection) return;
    const xcb_atom_t moveResize = Atom(connection, "_NET_WM_MOVERESIZE");
    if (moveResize == XCB_ATOM_NONE) return;
    SendMoveResize(connection, moveResize, window, QPoint(), kCancel);
}

void RequestGeometry(WId window, const QRect& geometry)
{
    xcb_connection_t* connection = Connection();
    if (!window || !connection || geometry.isEmpty()) return;
    const uint32_t values[] = {static_cast<uint32_t>(geometry.x()), static_cast<uint32_t>(geometry.y()),
                               static_cast<uint32_t>(geometry.width()), static_cast<uint32_t>(geometry.height())};
    xcb_configure_window(connection, static_cast<xcb_window_t>(window),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(connection);
}

bool SetBackgroundPicture(WId window, const QImage& picture)
{
    xcb_connection_t* connection = Connection();
    if (!window || !connection || picture.isNull()) return false;
    const auto id = static_cast<xcb_window_t>(window);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    // Both depths take 32 bits a pixel in a Z picture; the pixel layout below is the
    // server's as long as it wants its pictures least significant byte first, as
    // this machine keeps them.
    if (!geometry || (geometry->depth != 24 && geometry->depth != 32) ||
        xcb_get_setup(connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return false;
    // A 32-bit window blends premultiplied pixels; a 24-bit one ignores the top byte.
    const QImage pixels = picture.convertToFormat(geometry->depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
    const int width = pixels.width();
    const int height = pixels.height();
    if (width > 0x7fff || height > 0x7fff) return false;

    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, geometry->depth, pixmap, id, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    // As many whole rows a request as the server takes (its limit counts 4-byte
    // units, the request's own header included).
    const uint32_t rowBytes = static_cast<uint32_t>(width) * 4;
    const uint64_t limit = uint64_t(xcb_get_maximum_request_length(connection)) * 4;
    const int rowsAtOnce = static_cast<int>(std::max<uint64_t>(1, (limit > 64 ? limit - 64 : 0) / rowBytes));
    for (int top = 0; top < height; top += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, height - top);
        // Rows of a QImage of 32 bits a pixel are packed: no padding between them.
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0, geometry->depth,
                      rowBytes * static_cast<uint32_t>(rows), pixels.constScanLine(top));
    }
    xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window holds the picture from now on; our names for it can go.
    xcb_free_gc(connection, gc);
    xcb_free_pixmap(connection, pixmap);
    xcb_flush(connection);
    return true;
}

}  // namespace WindowManager
