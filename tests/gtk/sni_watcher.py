#!/usr/bin/python3
"""A StatusNotifierWatcher of the tests' own, standing in for a desktop's tray host.

Prints "watching" once it owns the watcher's name; when an item registers, reads the item's
properties and its menu (com.canonical.dbusmenu GetLayout) and prints them as one JSON line:
{"service", "category", "id", "title", "status", "icon_name", "pixmaps" ([width, height, hex
of the ARGB bytes] each), "tooltip" ([icon name, title, description]), "item_is_menu", "menu",
"labels"}. Then takes commands on its standard input, one a line, for the item registered
last: "click LABEL" sends the menu item with that label a "clicked" event; "activate",
"secondary" and "context-menu" call the item's Activate, SecondaryActivate and ContextMenu
(at 10, 10), as a host does on a left, middle and right click; "token TEXT" calls its
ProvideXdgActivationToken, as a host does before a click; "unregister" forgets the item and
says so (StatusNotifierItemUnregistered); "quit" ends it.

--drop N: the first N registrations are taken and then forgotten unsaid (the item is not
listed), as a watcher that loses an item on a race of its own; each prints "dropped".
--say-listed: prints "listed" whenever its list of items is read.
"""
import argparse
import json
import os
import sys
import time

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

ITEM = "org.kde.StatusNotifierItem"

parser = argparse.ArgumentParser()
parser.add_argument("--drop", type=int, default=0)
parser.add_argument("--say-listed", action="store_true")
options = parser.parse_args()
drops = [options.drop]

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
items = []  # "bus name/path"
menu = {}  # label -> (bus name, menu path, item id)
last = {}  # the item registered last: "name", "path"


def call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def labels_of(layout):
    _, props, children = layout
    out = []
    for child in children:
        cid, cprops, _ = child
        if "label" in cprops:
            out.append((cprops["label"], cid))
    return out


def read_item(service, name, path):
    props = call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
    menu_path = props.get("Menu", "/")
    entries = []
    # The menu is exported a moment after the item; ask until it has its items.
    for _ in range(50):
        _, layout = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = labels_of(layout)
        if entries:
            break
        time.sleep(0.1)
    for label, cid in entries:
        menu[label] = (name, menu_path, cid)
    last.update(name=name, path=path)
    tooltip = props.get("ToolTip", ("", [], "", ""))
    print(json.dumps({
        "service": service,
        "category": props.get("Category"),
        "id": props.get("Id"),
        "title": props.get("Title"),
        "status": props.get("Status"),
        "icon_name": props.get("IconName"),
        "pixmaps": [[w, h, bytes(data).hex()] for w, h, data in props.get("IconPixmap", [])],
        "tooltip": [tooltip[0], tooltip[2], tooltip[3]],
        "item_is_menu": props.get("ItemIsMenu"),
        "menu": menu_path,
        "labels": [label for label, _ in entries],
    }), flush=True)


def on_method(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        invocation.return_value(None)
        if drops[0] > 0:
            drops[0] -= 1
            print("dropped", flush=True)
            return
        if name + item_path not in items:
            items.append(name + item_path)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (name + item_path,)))
        GLib.idle_add(lambda: read_item(service, name, item_path) and False)
    else:
        invocation.return_value(None)


def on_property(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        if options.say_listed:
            print("listed", flush=True)
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


METHODS = {"activate": "Activate", "secondary": "SecondaryActivate", "context-menu": "ContextMenu"}


pending = b""


def on_input(source, condition):
    global pending
    # Every line that has arrived, not only the first: GLib says the input is readable once.
    chunk = os.read(sys.stdin.fileno(), 4096)
    if not chunk:
        loop.quit()
        return False
    pending += chunk
    while b"\n" in pending:
        raw, pending = pending.split(b"\n", 1)
        line = raw.decode()
        if line == "quit":
            loop.quit()
            return False
        if line.startswith("click "):
            name, menu_path, cid = menu[line[len("click "):]]
            call(name, menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("i", 0), 0)), "()")
        elif line.startswith("token "):
            call(last["name"], last["path"], ITEM, "ProvideXdgActivationToken",
                 GLib.Variant("(s)", (line[len("token "):],)), None)
        elif line == "unregister":
            gone = last["name"] + last["path"]
            if gone in items:
                items.remove(gone)
            bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                            "StatusNotifierItemUnregistered", GLib.Variant("(s)", (gone,)))
        elif line in METHODS:
            call(last["name"], last["path"], ITEM, METHODS[line], GLib.Variant("(ii)", (10, 10)), None)
    return True


def on_name(connection, name):
    print("watching", flush=True)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_method, on_property, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               on_name, None)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
