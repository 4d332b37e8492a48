// Saving a 200 MiB video through the pipeline (a real WebKitDownload in a web
// view, the check and the move) against `curl -o` of the same URL, both from
// the loopback HTTPS fixture behind the test proxy, in the same run. The
// fixture runs in a child process so its copy of the body is not counted.
// Prints wall times, the UI process's peak memory during the save (WebKit's
// network process writes the bytes) and curl's, and the ratios.
//
// Run under a display (bench/media_download.sh sets one up and installs curl).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "downloads/MediaDownloads.h"
#include "downloads/gui/WebKitMediaDownloads.h"
#include "platform/MainDispatch.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainLoop.h"
#include "tests/support/gui/ServiceProxy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Served by the local fixture through the proxy; the host is never contacted.
constexpr const char* kUrl = "https://sns-video-qc.xhscdn.com/bench/big.mp4";
constexpr std::size_t kPayload = 200u << 20;
constexpr int kRounds = 3;

// Big-endian: be32(512) gives 00 00 02 00.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string box(const char* type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
// A valid MP4: ftyp, moov with one track, then a 200 MiB mdat.
std::string video() {
  std::string out = box("ftyp", std::string("isom") + be32(512) + "isommp41");
  out += box("moov", box("mvhd", std::string(100, '\0')) + box("trak", box("tkhd", std::string(84, '\0'))));
  // 8 + 200 MiB is 209715208, which fits the 32-bit size field.
  out += be32(static_cast<std::uint32_t>(8 + kPayload)) + "mdat";
  out.resize(out.size() + kPayload, '\x5a');
  return out;
}

// The fixture process: serves the video behind the proxy until the parent goes away.
[[noreturn]] void serve(int portPipe, const fs::path& folder) {
  // The CA certificate is written for curl; the leaf certificate and its key go into one file for
  // WebKit. Both files are written before the port goes into the pipe, so they exist once the
  // parent has read it.
  mrf::test::ServiceProxy proxy;
  std::ofstream(folder / "ca.pem") << proxy.certificate().caCertificatePem();
  std::ofstream(folder / "leaf.pem") << proxy.certificate().certificatePem() << proxy.certificate().privateKeyPem();
  const std::string body = video();
  proxy.server().serve("sns-video-qc.xhscdn.com", "/bench/big.mp4", mrf::test::HttpResponse::bytes(body, "video/mp4"));
  const std::string port = std::to_string(proxy.port()) + "\n";
  // The child leaves through _exit, which skips the exit handlers and stdio buffers it shares with
  // the parent.
  if (write(portPipe, port.data(), port.size()) < 0) _exit(1);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

// A "Vm…:" line of /proc/self/status, in KiB.
long statusKiB(const char* field) {
  // Matches field as a prefix and parses the number after it; strtol skips the padding, so "VmHWM:
  // 123456 kB" gives 123456. A missing field gives -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}
// On Linux, writing 5 to clear_refs resets the peak resident size, so VmHWM then counts from this
// point.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
};

// Times fork, exec and transfer together. wait4 returns the child's own rusage, so the peak is
// curl's and not this process's. A failed exec exits 127, which the status check reports.
Run curl(std::uint16_t port, const fs::path& folder, const fs::path& out) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  const std::string ca = (folder / "ca.pem").string();
  const auto began = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "-s", "-f", "-o", out.c_str(), "--proxy", proxy.c_str(), "--cacert", ca.c_str(), kUrl,
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run run{seconds(began), usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return run;
}

// WebKit alone: the same download into a file, nothing else.
Run bare(WebKitWebView* view, const fs::path& file) {
  struct State {
    std::string path;
    bool done = false;
  } state{file.string()};
  const auto began = std::chrono::steady_clock::now();
  WebKitDownload* download = webkit_web_view_download_uri(view, kUrl);
  // Returning TRUE says the destination was chosen here.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, char*, gpointer data) -> gboolean {
                     webkit_download_set_destination(d, static_cast<State*>(data)->path.c_str());
                     return TRUE;
                   }),
                   &state);
  g_signal_connect(download, "finished",
                   G_CALLBACK(+[](WebKitDownload*, gpointer data) { static_cast<State*>(data)->done = true; }), &state);
  // Waits up to 600 s for the finished signal.
  mrf::test::runUntil([&] { return state.done; }, 600s);
  Run run{seconds(began), 0};
  g_object_unref(download);
  return run;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("mrf-bench-download-" + std::to_string(getpid()));
  fs::create_directories(folder / "saved");
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    // The fixture gets SIGTERM if this process dies, so it cannot outlive a crashed run.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipeFds[0]);
    serve(pipeFds[1], folder);
  }
  // With the write end closed here, read returns 0 if the fixture dies before writing its port,
  // and main returns 1.
  close(pipeFds[1]);
  // At most 15 bytes are read into a zeroed buffer, so the text stays terminated; strtoul stops at
  // the newline.
  char portText[16] = {};
  if (read(pipeFds[0], portText, sizeof portText - 1) <= 0) return 1;
  const auto port = static_cast<std::uint16_t>(std::strtoul(portText, nullptr, 10));

  mrf::markMainThread();
  gtk_init();
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file((folder / "leaf.pem").c_str(), &error);
  if (!certificate) {
    std::fprintf(stderr, "certificate: %s\n", error ? error->message : "?");
    return 1;
  }
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  const std::string proxyUri = "http://127.0.0.1:" + std::to_string(port);
  // Every request of the session goes through the fixture's proxy.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxyUri.c_str(), nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  // Trusts the fixture's leaf certificate for this one host only.
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, "sns-video-qc.xhscdn.com");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  // A page with a web origin is loaded, and one second of main-loop time follows before any
  // download starts.
  webkit_web_view_load_html(view, "<p>bench</p>", "https://www.xiaohongshu.com/");
  mrf::test::runFor(1s);

  mrf::UserDefaults defaults(folder / "user-defaults.json");
  mrf::MediaDownloadFolder saveFolder(defaults, folder / "saved");
  mrf::MediaDownloads pipeline(saveFolder, {.temporaryFolder = folder / "transfers"});
  std::optional<mrf::MediaDownloadUpdate> last;
  pipeline.setOnUpdate([&](const mrf::MediaDownloadUpdate& u) { last = u; });

  // Across rounds the fastest time is kept, but the largest peak, so memory is reported at its
  // worst.
  Run best{1e9, 0}, bestCurl{1e9, 0}, bestBare{1e9, 0};
  long baseline = 0;
  for (int round = 0; round < kRounds; ++round) {
    last.reset();
    // The resident size is read before the peak is reset, so VmHWM minus baseline is the growth
    // during this one save.
    baseline = statusKiB("VmRSS:");
    resetPeak();
    auto source = mrf::gui::WebKitMediaDownloads::source(view);
    const auto began = std::chrono::steady_clock::now();
    pipeline.start(*mrf::Url::parse(kUrl), "bench", *source);
    // Fails on the time-out or when the final update carries no file, and prints the update's
    // detail when there is one.
    if (!mrf::test::runUntil([&] { return last && !last->busy; }, 600s) || !last->file) {
      std::fprintf(stderr, "pipeline failed: %s\n", last ? last->detail.c_str() : "time-out");
      return 1;
    }
    Run run{seconds(began), statusKiB("VmHWM:") - baseline};
    // ftyp 24 + moov 216 + mdat header 8 + payload.
    if (fs::file_size(*last->file) != kPayload + 248) {
      std::fprintf(stderr, "saved file has the wrong size\n");
      return 1;
    }
    // Only one saved copy is kept on disk between rounds.
    fs::remove(*last->file);
    best.seconds = std::min(best.seconds, run.seconds);
    best.peakKiB = std::max(best.peakKiB, run.peakKiB);

    // curl and bare WebKit follow the pipeline in every round, against the same running fixture.
    Run c = curl(port, folder, folder / "curl.mp4");
    fs::remove(folder / "curl.mp4");
    bestCurl.seconds = std::min(bestCurl.seconds, c.seconds);
    bestCurl.peakKiB = std::max(bestCurl.peakKiB, c.peakKiB);
    Run w = bare(view, folder / "bare.mp4");
    fs::remove(folder / "bare.mp4");
    bestBare.seconds = std::min(bestBare.seconds, w.seconds);
    std::printf("round %d: pipeline %.2f s (UI peak +%ld KiB over %ld KiB), bare WebKit %.2f s, curl %.2f s (peak %ld KiB)\n",
                round + 1, run.seconds, run.peakKiB, baseline, w.seconds, c.seconds, c.peakKiB);
  }
  std::printf("\n%-28s %10s %14s\n", "", "wall s", "peak KiB");
  std::printf("%-28s %10.2f %14ld\n", "pipeline (UI process growth)", best.seconds, best.peakKiB);
  std::printf("%-28s %10.2f %14s\n", "bare WebKit download", bestBare.seconds, "-");
  std::printf("%-28s %10.2f %14ld\n", "curl -o", bestCurl.seconds, bestCurl.peakKiB);
  // Both ratios divide the pipeline's fastest time by the other's fastest time.
  std::printf("time ratio pipeline/curl: %.2fx (target <= 1.5x); pipeline/bare WebKit: %.2fx\n",
              best.seconds / bestCurl.seconds, best.seconds / bestBare.seconds);
  std::printf("UI process memory growth for a %zu MiB file: %.1f MiB\n", kPayload >> 20,
              static_cast<double>(best.peakKiB) / 1024.0);

  // The fixture gets SIGTERM and is reaped before the folder holding its certificates is removed.
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(session);
  g_object_unref(certificate);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(folder);
  return 0;
}
