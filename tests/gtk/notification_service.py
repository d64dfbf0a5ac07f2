#!/usr/bin/python3
"""Notification services of the tests' own, standing in for a desktop's: the freedesktop one
(org.freedesktop.Notifications, as dunst, mako or xfce4-notifyd serve it) and GNOME's own
(org.gtk.Notifications), each on the session bus only while asked to.

Takes commands on its standard input, one a line:
  own fdo | own gtk | refuse gtk     take the name (GNOME's refusing every program with
                                     InvalidApp, as it does one without a desktop entry);
                                     prints "owned NAME" once the name is ours
  disown fdo | disown gtk            lets go of the name; prints "disowned NAME"
  click ID                           the freedesktop service's click on notification ID:
                                     ActivationToken, ActionInvoked "default", then
                                     NotificationClosed (reason 2), as a daemon does
  close ID                           NotificationClosed (reason 2: dismissed by the user)
  click-gtk ID                       GNOME's click: runs the default action of notification
                                     ID through org.freedesktop.Application.ActivateAction
  quit
Prints every call it takes as one JSON line: {"service": "fdo", "app_name", "replaces_id",
"app_icon", "summary", "body", "actions", "hints" (desktop-entry, and image-data as [width,
height, rowstride, has_alpha, bits, channels, byte count]), "id"} or {"service": "gtk",
"app", "id", "title", "body", "icon" (the serialised icon's kind), "default_action",
"target", "refused"}.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

FDO = "org.freedesktop.Notifications"
GTK = "org.gtk.Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.gtk.Notifications">
    <method name="AddNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <method name="RemoveNotification">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>
"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
loop = GLib.MainLoop()
node = Gio.DBusNodeInfo.new_for_xml(XML)
owned = {}  # name -> owner id
refusing = False
next_id = 1
gtk_shown = {}  # id -> (app, default action, target)


def say(value):
    print(value if isinstance(value, str) else json.dumps(value), flush=True)


def on_fdo(connection, sender, path, interface, method, params, invocation):
    global next_id
    if method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, _ = params.unpack()
        shown = {"desktop-entry": hints.get("desktop-entry")}
        if "image-data" in hints:
            w, h, stride, alpha, bits, channels, data = hints["image-data"]
            shown["image-data"] = [w, h, stride, alpha, bits, channels, len(data)]
        nid = replaces or next_id
        if not replaces:
            next_id += 1
        say({"service": "fdo", "app_name": app_name, "replaces_id": replaces, "app_icon": icon,
             "summary": summary, "body": body, "actions": actions, "hints": shown, "id": nid})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_gtk(connection, sender, path, interface, method, params, invocation):
    if method != "AddNotification":
        invocation.return_value(None)
        return
    app, nid, fields = params.unpack()
    icon = fields.get("icon")
    say({"service": "gtk", "app": app, "id": nid, "title": fields.get("title"),
         "body": fields.get("body"), "icon": icon[0] if icon else None,
         "default_action": fields.get("default-action"),
         "target": fields.get("default-action-target"), "refused": refusing})
    if refusing:
        invocation.return_dbus_error("org.gtk.Notifications.InvalidApp",
                                     "The app by ID \"%s\" could not be found" % app)
        return
    gtk_shown[nid] = (app, fields.get("default-action"), fields.get("default-action-target"))
    invocation.return_value(None)


def emit(signal, signature, values):
    bus.emit_signal(None, "/org/freedesktop/Notifications", FDO, signal,
                    GLib.Variant(signature, values))


def gtk_click(nid):
    app, action, target = gtk_shown.pop(nid)
    path = "/" + app.replace(".", "/")
    params = GLib.Variant("(sava{sv})", (action[len("app."):], [GLib.Variant("s", target)],
                                         {"activation-token": GLib.Variant("s", "gtk-token")}))
    bus.call_sync(app, path, "org.freedesktop.Application", "ActivateAction", params, None,
                  Gio.DBusCallFlags.NONE, 5000, None)


def own(name):
    def acquired(connection, acquired_name):
        say("owned " + acquired_name)
    owned[name] = Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)


def disown(name):
    Gio.bus_unown_name(owned.pop(name))
    # Released once the bus has the request: a round trip to it says so.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", None, None, Gio.DBusCallFlags.NONE, 5000, None)
    say("disowned " + name)


def run(line):
    global refusing
    word, _, arg = line.partition(" ")
    names = {"fdo": FDO, "gtk": GTK}
    if word == "own" or word == "refuse":
        refusing = word == "refuse" if arg == "gtk" else refusing
        if names[arg] in owned:
            say("owned " + names[arg])
        else:
            own(names[arg])
    elif word == "disown":
        disown(names[arg])
    elif word == "click":
        nid = int(arg)
        emit("ActivationToken", "(us)", (nid, "fdo-token"))
        emit("ActionInvoked", "(us)", (nid, "default"))
        emit("NotificationClosed", "(uu)", (nid, 2))
    elif word == "close":
        emit("NotificationClosed", "(uu)", (int(arg), 2))
    elif word == "click-gtk":
        gtk_click(arg)


pending = b""


def on_input(source, condition):
    global pending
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
        run(line)
    return True


bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_fdo, None, None)
bus.register_object("/org/gtk/Notifications", node.interfaces[1], on_gtk, None, None)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
say("ready")
loop.run()
