// The sample game the dev backend ships as Torva.app: it shows what the launcher started it with
// (the server address and whether a ticket came) and keeps running until its window is closed.
// With TORVA_SAMPLE_GAME_REPORT set it also writes those facts to that file, for tests.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string describe(int argc, char** argv) {
    const char* ticket = std::getenv("Torva_AUTH_TOKEN");
    const char* same = std::getenv("QVZ_AUTH_TOKEN");
    std::string text = "server: ";
    text += argc > 1 ? argv[1] : "(none)";
    text += "\nticket: ";
    text += ticket != nullptr && ticket[0] != '\0' ? "received" : "missing";
    if (ticket != nullptr && same != nullptr && std::string(ticket) != same)
        text += " (the two variables differ)";
    return text;
}

void report(const std::string& text, int argc, char** argv) {
    const char* path = std::getenv("TORVA_SAMPLE_GAME_REPORT");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    const char* ticket = std::getenv("Torva_AUTH_TOKEN");
    out << "started\n"
        << text << "\nargument=" << (argc > 1 ? argv[1] : "")
        << "\nticket=" << (ticket ? ticket : "") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = describe(argc, argv);
    report(text, argc, argv);
    if (!gtk_init_check(nullptr, nullptr)) {
        for (;;) ::pause();  // no display: keep running until closed
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Torva (sample build)");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
    GtkWidget* label = gtk_label_new(("TORVA sample build\n\n" + text).c_str());
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
