// PDF printing: poppler renders the pages into a GtkPrintOperation; the fallback opens the
// file in the application registered for its type.
#include <dlfcn.h>
#include <poppler.h>

#include <cmath>
#include <optional>

#include "zorvane/dev_hooks.h"
#include "zorvane/gtk/gtk_state.h"

namespace zorvane::gtk {

namespace {

// poppler (with the NSS it links) costs the program about 2 MB from its start, and only a
// print uses it: it is loaded at the first print. Not there: every print takes the fallback.
struct Poppler {
  decltype(&poppler_document_new_from_file) new_from_file;
  decltype(&poppler_document_get_n_pages) get_n_pages;
  decltype(&poppler_document_get_page) get_page;
  decltype(&poppler_page_get_size) get_size;
  decltype(&poppler_page_render_for_printing) render_for_printing;
};

template <typename F>
bool bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
  return to != nullptr;
}

const Poppler* poppler() {
  static const std::optional<Poppler> loaded = []() -> std::optional<Poppler> {
    void* library = dlopen(ZORVANE_POPPLER_SONAME, RTLD_NOW | RTLD_LOCAL);
    Poppler p{};
    if (!library || !(bind(library, "poppler_document_new_from_file", p.new_from_file) &&
                      bind(library, "poppler_document_get_n_pages", p.get_n_pages) &&
                      bind(library, "poppler_document_get_page", p.get_page) &&
                      bind(library, "poppler_page_get_size", p.get_size) &&
                      bind(library, "poppler_page_render_for_printing", p.render_for_printing)))
      return std::nullopt;
    return p;  // stays loaded: its objects may outlive any one print
  }();
  return loaded ? &*loaded : nullptr;
}

struct PrintJob {
  const Poppler* poppler;
  PopplerDocument* document;
  ~PrintJob() { g_object_unref(document); }
};

void on_draw_page(GtkPrintOperation*, GtkPrintContext* context, gint page_number, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  PopplerPage* page = job->poppler->get_page(job->document, page_number);
  if (!page) return;
  double pw = 0, ph = 0;  // points
  job->poppler->get_size(page, &pw, &ph);
  double cw = gtk_print_context_get_width(context), ch = gtk_print_context_get_height(context);
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  // A landscape page on portrait paper (or the reverse) is turned a quarter.
  bool rotate = (pw > ph) != (cw > ch);
  double w = rotate ? ph : pw, h = rotate ? pw : ph;
  // Scaled down to fit the printable area, never up; centred in it.
  double scale = std::min(1.0, std::min(cw / w, ch / h));
  cairo_save(cr);
  cairo_translate(cr, (cw - w * scale) / 2, (ch - h * scale) / 2);
  cairo_scale(cr, scale, scale);
  if (rotate) {
    cairo_translate(cr, ph, 0);
    cairo_rotate(cr, M_PI / 2);
  }
  job->poppler->render_for_printing(page, cr);
  cairo_restore(cr);
  g_object_unref(page);
}

}  // namespace

bool GtkBackend::present_pdf_print_dialog(const std::filesystem::path& pdf) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(pdf, ec);
  if (ec) return false;
  const Poppler* lib = poppler();
  if (!lib) return false;
  // poppler takes an absolute file URI; what it cannot load is for the caller's fallback.
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (!uri) return false;
  PopplerDocument* document = lib->new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (!document) return false;
  int pages = lib->get_n_pages(document);
  if (pages <= 0) {
    g_object_unref(document);
    return false;
  }
  auto* job = new PrintJob{lib, document};
  GtkPrintOperation* op = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(op, pages);
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);  // poppler's unit, whatever the printer
  gtk_print_operation_set_job_name(op, absolute.filename().c_str());
  g_signal_connect_data(
      op, "draw-page", G_CALLBACK(on_draw_page), job,
      [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, GConnectFlags(0));
  // Where no printer is wanted (tests, headless runs) the pages go to a PDF file instead.
  if (const char* out = g_getenv(dev_hooks::kPrintToFile)) {
    gtk_print_operation_set_export_filename(op, out);
    GtkPrintOperationResult result =
        gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, nullptr);
    g_object_unref(op);
    return result != GTK_PRINT_OPERATION_RESULT_ERROR;
  }
  // The dialog runs without holding the loop. "done" lets go of the reference it was given
  // (a failure that ends the run at once may never say "done": one operation is left).
  gtk_print_operation_set_allow_async(op, TRUE);
  g_object_ref(op);
  g_signal_connect(op, "done",
                   G_CALLBACK(+[](GtkPrintOperation* o, GtkPrintOperationResult, gpointer) {
                     g_object_unref(o);
                   }),
                   nullptr);
  GError* error = nullptr;
  GtkPrintOperationResult result = gtk_print_operation_run(
      op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, dialog_parent(*state_), &error);
  g_clear_error(&error);
  g_object_unref(op);
  return result != GTK_PRINT_OPERATION_RESULT_ERROR;
}

// The application is the one registered for the type: the file's content is never sniffed,
// so a document that holds a script cannot pick the script's handler. The launch does not
// wait for the application.
Result<void> GtkBackend::open_with_default_app_for_type(const std::filesystem::path& file,
                                                        std::string_view content_type) {
  const std::string type(content_type);
  GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!info) return nimbra::err("no application opens " + type);
  GFile* target = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, target);
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
  GError* error = nullptr;
  bool launched = g_app_info_launch(info, files, G_APP_LAUNCH_CONTEXT(context), &error);
  std::string message = error ? error->message : "the application could not be started";
  g_clear_error(&error);
  if (context) g_object_unref(context);
  g_list_free(files);
  g_object_unref(target);
  g_object_unref(info);
  if (!launched) return nimbra::err(message);
  return {};
}

}  // namespace zorvane::gtk
