#include "framework/core.h"

#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace framework {

namespace {
// Static initialisation runs on the thread that runs main(), which becomes the UI thread.
const std::thread::id g_ui_thread = std::this_thread::get_id();
}  // namespace

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

namespace {

void write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)write_all(fd, line);
}

}  // namespace

void out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void err(std::string_view line) { write_line(STDERR_FILENO, line); }

std::vector<std::string> process_args() {
  // The kernel's copy of argv: NUL-separated, exactly as the program was started.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace framework
