// The session's real gnome-keyring stopped, or stopped and started again,
// while the process keeps running: the keyring functions find it again.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "auth/auth.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";

GDBusConnection* bus() {
  static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return connection;
}

std::optional<guint32> secrets_pid() {
  GVariant* reply = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// Waits (with a generous bound) until the name's owner has gone or come.
bool wait_owned(bool owned) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (secrets_pid().has_value() != owned) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The daemon the session runner started, and the ones this suite starts in
// its place (stopped again at the end: the runner only knows its own).
class KeyringRestart : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (auto pid = secrets_pid()) kill(pid_t(*pid), SIGTERM);
  }

  static void stop_keyring() {
    auto pid = secrets_pid();
    ASSERT_TRUE(pid) << "no Secret Service on the test bus";
    ASSERT_EQ(kill(pid_t(*pid), SIGTERM), 0);
    ASSERT_TRUE(wait_owned(false)) << "gnome-keyring did not leave the bus";
  }

  static void start_keyring() {
    // As the session runner does: the login keyring (password "pw") unlocked.
    const char* argv[] = {"/bin/sh", "-c", "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1",
                          nullptr};
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    ASSERT_TRUE(wait_owned(true)) << "gnome-keyring did not come back";
  }

  static std::string read(const char* account) {
    auto r = auth::read_keychain_secret(account);
    EXPECT_TRUE(r) << r.error();
    return r && *r ? **r : "<none>";
  }
};

TEST_F(KeyringRestart, EveryOperationWorksAfterTheServiceCameBack) {
  ASSERT_TRUE(auth::write_keychain_secret(auth::kAccessTokenAccount, "before"));
  ASSERT_EQ(read(auth::kAccessTokenAccount), "before");

  // Each operation meets a keyring restarted behind its back.
  const std::function<void()> operations[] = {
      [] { EXPECT_EQ(read(auth::kAccessTokenAccount), "before"); },
      [] {
        auto s = auth::write_keychain_secret(auth::kAccessTokenAccount, "after");
        EXPECT_TRUE(s) << s.error();
        EXPECT_EQ(read(auth::kAccessTokenAccount), "after");
      },
      [] {
        auto s = auth::delete_keychain_secret(auth::kAccessTokenAccount);
        EXPECT_TRUE(s) << s.error();
        EXPECT_EQ(read(auth::kAccessTokenAccount), "<none>");
      },
  };
  for (const auto& operation : operations) {
    stop_keyring();
    start_keyring();
    operation();
  }
}

TEST_F(KeyringRestart, AServiceThatIsGoneFailsUntilItIsBack) {
  stop_keyring();
  auto s = auth::write_keychain_secret(auth::kRefreshTokenAccount, "while-gone");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Could not access OS credential store: "
                       "The name org.freedesktop.secrets was not provided by any .service files");
  auto r = auth::read_keychain_secret(auth::kRefreshTokenAccount);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), s.error());

  start_keyring();
  s = auth::write_keychain_secret(auth::kRefreshTokenAccount, "back");
  EXPECT_TRUE(s) << s.error();
  EXPECT_EQ(read(auth::kRefreshTokenAccount), "back");
}

}  // namespace
