/* The editor stand-in's window on a desktop: what a user drags out of the program and drops on
 * the editor lands here. It takes a drag of files (a text/uri-list, as the editor's media pool
 * and timeline do), hands their paths to lib/drop.lua, which imports them into the state's
 * current project and notes the drop in the state file ($TW_EDITOR_STATE), and lists what
 * arrived.
 *
 *   editor-window            the stand-in's folder is $TW_RESOLVE_DIR (its lib/ holds drop.lua),
 *                            the Lua runner $TW_LUAJIT, else /usr/bin/luajit
 *
 * It says "ready" on its output once its window is shown, "over" when a drag of files first comes
 * over it, and "dropped N" once it has recorded a drop of N files.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

enum { URI_LIST = 1 };

static GtkWidget* list_box;
static GtkWidget* hint;
static int drops;

/* Runs drop.lua with the paths as its arguments (no shell); TRUE when it recorded them. */
static gboolean record(char** paths, int n) {
  const char* dir = g_getenv("TW_RESOLVE_DIR");
  const char* luajit = g_getenv("TW_LUAJIT");
  if (!dir || !*dir) {
    g_printerr("editor-window: TW_RESOLVE_DIR is not set\n");
    return FALSE;
  }
  gchar* script = g_build_filename(dir, "lib", "drop.lua", NULL);
  gchar** argv = g_new0(gchar*, (gsize)n + 3);
  argv[0] = g_strdup(luajit && *luajit ? luajit : "/usr/bin/luajit");
  argv[1] = script;
  for (int i = 0; i < n; ++i) argv[i + 2] = g_strdup(paths[i]);
  gint status = -1;
  GError* err = NULL;
  gboolean ok = g_spawn_sync(NULL, argv, NULL, G_SPAWN_CHILD_INHERITS_STDIN, NULL, NULL, NULL, NULL, &status, &err);
  if (!ok) {
    g_printerr("editor-window: %s\n", err->message);
    g_error_free(err);
  }
  g_strfreev(argv);
  return ok && g_spawn_check_wait_status(status, NULL);
}

static void on_data(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint info,
                    guint time, gpointer user) {
  (void)w, (void)ctx, (void)x, (void)y, (void)info, (void)time, (void)user;
  gchar** uris = gtk_selection_data_get_uris(data);
  GPtrArray* paths = g_ptr_array_new_with_free_func(g_free);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* p = g_filename_from_uri(*u, NULL, NULL);
    if (p) g_ptr_array_add(paths, p);
  }
  g_strfreev(uris);
  gboolean ok = paths->len > 0 && record((char**)paths->pdata, (int)paths->len);
  for (guint i = 0; ok && i < paths->len; ++i) {
    gchar* name = g_path_get_basename(g_ptr_array_index(paths, i));
    GtkWidget* row = gtk_label_new(name);
    gtk_label_set_xalign(GTK_LABEL(row), 0);
    gtk_label_set_ellipsize(GTK_LABEL(row), PANGO_ELLIPSIZE_MIDDLE);
    gtk_container_add(GTK_CONTAINER(list_box), row);
    gtk_widget_show(row);
    g_free(name);
  }
  if (ok) {
    gchar* text = g_strdup_printf("В медиапуле: %d", drops += (int)paths->len);
    gtk_label_set_text(GTK_LABEL(hint), text);
    g_free(text);
    printf("dropped %u\n", paths->len);
    fflush(stdout);
  }
  g_ptr_array_free(paths, TRUE);
  /* The drop is finished by GTK (GTK_DEST_DEFAULT_DROP) once this returns. */
}

static gboolean on_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer user) {
  (void)w, (void)ctx, (void)x, (void)y, (void)time, (void)user;
  static GdkDragContext* seen;
  if (ctx != seen) {
    seen = ctx;
    printf("over\n");
    fflush(stdout);
  }
  return FALSE;
}

static gboolean said_ready(gpointer user) {
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "DaVinci Resolve");
  gtk_window_set_default_size(GTK_WINDOW(win), 420, 300);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  GtkWidget* title = gtk_label_new("Медиапул — перетащите сюда клипы и звуки");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  hint = gtk_label_new("В медиапуле: 0");
  gtk_label_set_xalign(GTK_LABEL(hint), 0);
  list_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
  gtk_widget_set_vexpand(scroll, TRUE);
  gtk_container_add(GTK_CONTAINER(scroll), list_box);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), hint, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);

  static const GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, URI_LIST}};
  gtk_drag_dest_set(win, GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT | GTK_DEST_DEFAULT_DROP, targets, 1,
                    GDK_ACTION_COPY);
  g_signal_connect(win, "drag-data-received", G_CALLBACK(on_data), NULL);
  g_signal_connect(win, "drag-motion", G_CALLBACK(on_motion), NULL);

  gtk_widget_show_all(win);
  g_idle_add(said_ready, NULL);
  gtk_main();
  return 0;
}
