// The GTK faces of the host's dialogs: each shows a form of host_dialogs.h
// modally over parent (may be null), lets the user edit it and answers 1 OK,
// 0 Cancel or -1 when it could not be made. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include "host/host_dialogs.h"

int GtkDialogs_address(GtkWindow* parent, HostAddressForm* form);
int GtkDialogs_login(GtkWindow* parent, HostLoginForm* form);
int GtkDialogs_list(GtkWindow* parent, HostListForm* form);
int GtkDialogs_preferences(GtkWindow* parent, HostPrefsForm* form, AppSettings* settings);
