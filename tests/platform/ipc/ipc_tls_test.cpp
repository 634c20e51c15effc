#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/text.h"
#include "enterprise/common/security/client/init.h"
#include "platform/ipc/host_socket.h"
#include "platform/ipc/ipc_codes.h"
#include "tests/platform/ipc/certificates.h"
#include "tests/platform/ipc/ipc_test_support.h"
#include "tests/platform/ipc/raw_peer.h"

// Services of hosts: TLS, certificates, users.

namespace Platform::Ipc::Test {
namespace {

// An authority, a server for 127.0.0.1 and localhost, and a client that trusts the authority.
class IpcTls : public testing::Test {
 protected:
  IpcTls() : authority_("Test authority", "", nullptr) {
    authority_file_ = authority_.WriteCertificate(folder_ / "ca.pem");
    StartServer(Certificate("service", "DNS:localhost,IP:127.0.0.1", &authority_));
    StartClient({});
  }
  ~IpcTls() override {
    client_.reset();
    host_.Release();
    server_.reset();
  }

  void StartServer(const Certificate& certificate, const Limits& limits = {}) {
    server_ = Server::Create(host_, limits);
    port_ = server_->ListenTls("127.0.0.1:0", certificate.WriteCertificate(folder_ / "cert.pem"),
                               certificate.WriteKey(folder_ / "key.pem"));
  }
  void StartClient(const Limits& limits) {
    ClientOptions options;
    options.limits = limits;
    options.authorities_file = authority_file_;
    client_ = Client::Create(options);
  }

  struct Login {
    std::string host = "127.0.0.1";
    std::string user = "J\xC3\xBCrgen";
    std::string password = "secret";
    unsigned int service_id = kServiceId;
  };
  Common::Error Connect(std::unique_ptr<Binding::AccessPoint>& access_point, const Login& login) {
    Binding::ConnectionRecord record;
    record.host = login.host + ":" + std::to_string(port_);
    record.user = Common::Utf8ToString(login.user.c_str());
    record.password = Common::Utf8ToString(login.password.c_str());
    std::unique_ptr<Binding::Browser> browser;
    const Common::Error error = client_->CreateBinder()->Bind(record, browser);
    if (error.IsFailure()) return error;
    return browser->Connect(login.service_id, 0, access_point, {});
  }
  Common::Error Connect() { return Connect(Login()); }
  Common::Error Connect(const Login& login) {
    std::unique_ptr<Binding::AccessPoint> access_point;
    return Connect(access_point, login);
  }

  RawPeer ConnectRaw() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return RawPeer(ConnectHost({.host = "127.0.0.1", .port = port_, .is_address = true}, deadline));
  }

  TestSupport::TemporaryFolder folder_;
  const Certificate authority_;
  std::string authority_file_;
  TestHost host_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::shared_ptr<Client> client_;
};

TEST_F(IpcTls, CarriesCallsLikeALocalSocket) {
  for (const char* const host : {"127.0.0.1", "localhost"}) {
    std::unique_ptr<Binding::AccessPoint> access_point;
    Login login;
    login.host = host;
    const Common::Error error = Connect(access_point, login);
    ASSERT_EQ(error.GetCode(), 0u) << host;
    EXPECT_EQ(host_.last_peer.user, "J\xC3\xBCrgen");
    EXPECT_FALSE(host_.last_peer.is_local);
    std::string reply;
    EXPECT_EQ(Call(*access_point, kEcho, "text", &reply).GetCode(), 0u);
    EXPECT_EQ(reply, "text");
    const std::string text(3'000'000, 'y');
    EXPECT_EQ(Call(*access_point, kEcho, text, &reply).GetCode(), 0u);
    EXPECT_TRUE(reply == text);

    std::deque<StartedCall> calls;
    for (int i = 0; i < 40; ++i) {
      calls.emplace_back(*access_point, i % 4 == 0 ? kWaiting : kLong, "400000");
    }
    for (std::size_t i = 0; i < calls.size(); i += 4) calls[i].job->Cancel();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Wait().GetCode(), i % 4 == 0 ? kCancelled.code : 0u);
      EXPECT_EQ(calls[i].reply.size(), i % 4 == 0 ? 0u : 400'000u);
    }
  }
}

TEST_F(IpcTls, WrongUsersPasswordsAndServicesAreErrorsOfTheirOwn) {
  const std::pair<Login, std::uint32_t> cases[] = {
      {{.password = "Secret"}, kWrongPassword.code},
      {{.user = ""}, kWrongPassword.code},
      {{.service_id = kServiceId + 1}, kUnknownService.code},
      {{.password = std::string(5000, 'x')}, kLongCredentials.code},
      {{.password = std::string(4080, 'x')}, kLongCredentials.code},
  };
  for (const auto& [login, code] : cases) EXPECT_EQ(Connect(login).GetCode(), code);
  EXPECT_EQ(host_.Read(host_.opened), 0);
  EXPECT_EQ(Connect().GetCode(), 0u);
}

TEST_F(IpcTls, OnlyTheHostsOwnValidCertificateIsTaken) {
  const Certificate stranger("Test authority", "", nullptr);  // of the same name
  const struct {
    const char* what;
    Certificate certificate;
    const char* host;
    std::uint32_t code;
  } cases[] = {
      {"another authority", {"s", "IP:127.0.0.1", &stranger}, "127.0.0.1", kUntrusted.code},
      {"no authority", {"s", "IP:127.0.0.1", nullptr}, "127.0.0.1", kUntrusted.code},
      {"another address", {"s", "IP:127.0.0.2", &authority_}, "127.0.0.1", kWrongHost.code},
      {"a name for an address", {"s", "DNS:localhost", &authority_}, "127.0.0.1", kWrongHost.code},
      {"another name", {"s", "DNS:host.example", &authority_}, "localhost", kWrongHost.code},
      {"the name as common name alone",
       {"localhost", "DNS:host.example", &authority_},
       "localhost",
       kWrongHost.code},
      {"expired", {"s", "IP:127.0.0.1", &authority_, -7200, -3600}, "127.0.0.1", kExpired.code},
      {"not yet valid", {"s", "IP:127.0.0.1", &authority_, 3600, 7200}, "127.0.0.1", kExpired.code},
  };
  for (const auto& entry : cases) {
    StartServer(entry.certificate);
    Login login;
    login.host = entry.host;
    const Common::Error error = Connect(login);
    EXPECT_EQ(error.GetCode(), entry.code) << entry.what;
    EXPECT_TRUE(error.HoldsCode(kSystemReason.code)) << entry.what;
  }
  EXPECT_EQ(host_.Read(host_.opened), 0);
}

TEST_F(IpcTls, HostsThatCannotBeReachedAreErrorsOfTheirOwnAndInTime) {
  Limits limits;
  limits.handshake = std::chrono::milliseconds(700);
  StartClient(limits);
  Login login;
  login.host = std::string(64, 'x').append(".invalid");  // no resolver takes such a label
  const Common::Error unknown = Connect(login);
  EXPECT_EQ(unknown.GetCode(), kUnknownHost.code);
  EXPECT_TRUE(unknown.HoldsCode(kSystemReason.code));
  server_->Stop();
  const Common::Error refused = Connect();
  EXPECT_EQ(refused.GetCode(), kConnectRefused.code);
  EXPECT_TRUE(refused.HoldsCode(Common::kPosixErrorCode));

  // A host that lets connections in and says nothing: the system does that by itself.
  const UniqueDescriptor listener = ListenHost(ParseHostAddress("127.0.0.1:0"), port_);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect().GetCode(), kConnectTimedOut.code);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));

  // One that speaks something else, and one that goes.
  const auto accept = [&] {
    for (;;) {
      UniqueDescriptor accepted(::accept(listener.Get(), nullptr, nullptr));
      if (accepted) return accepted;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  accept();  // the one above
  for (const bool speaks : {true, false}) {
    std::jthread other([&] {
      RawPeer peer(accept());
      if (!speaks) return;
      peer.Send({'H', 'T', 'T', 'P', '/', '1', '.', '0', ' ', '4', '0', '0', 13, 10});
      peer.WaitForEnd();
    });
    const std::uint32_t code = Connect().GetCode();
    EXPECT_EQ(code, speaks ? kTlsFailed.code : kClosedEarly.code);
  }
}

TEST_F(IpcTls, BadAddressesAndFilesAreFoundBeforeConnecting) {
  std::unique_ptr<Binding::Browser> browser;
  for (const char* const host : {"", ":7610", "host:", "host:0", "host:70000", "host:1x", "[::1",
                                 "[::1]x", "[host]:1", "1:2:3", "a b", "a\nb"}) {
    Binding::ConnectionRecord record;
    record.host = host;
    EXPECT_EQ(client_->CreateBinder()->Bind(record, browser).GetCode(), kBadAddress.code) << host;
  }
  EXPECT_EQ(browser, nullptr);

  Binding::ConnectionRecord record;
  record.host = "localhost";
  for (const char* const name : {"none.pem", "key.pem"}) {
    ClientOptions options;
    options.authorities_file = folder_ / name;
    const Common::Error error = Client::Create(options)->CreateBinder()->Bind(record, browser);
    EXPECT_EQ(error.GetCode(), kBadPemFile.code) << name;
    EXPECT_TRUE(error.HoldsCode(kSystemReason.code));
  }
  TestHost host;
  const auto server = Server::Create(host);
  const Certificate other("other", "DNS:other", nullptr);
  other.WriteKey(folder_ / "other.pem");
  const struct {
    const char* address;
    const char* certificate;
    const char* key;
    std::uint32_t code;
  } cases[] = {
      {"127.0.0.1:0", "none.pem", "key.pem", kBadPemFile.code},
      {"127.0.0.1:0", "cert.pem", "cert.pem", kBadPemFile.code},
      {"127.0.0.1:0", "cert.pem", "other.pem", kBadPemFile.code},
      {"[::1", "cert.pem", "key.pem", kBadAddress.code},
      {"192.0.2.1:0", "cert.pem", "key.pem", kListenFailed.code},  // no address of this computer
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(CodeOf([&] {
                server->ListenTls(entry.address, folder_ / entry.certificate, folder_ / entry.key);
              }),
              entry.code)
        << entry.address << entry.certificate << entry.key;
  }
}

TEST(IpcHostAddress, IsANameOrAnAddressWithOrWithoutAPort) {
  const struct {
    const char* text;
    const char* host;
    int port;
    bool is_address;
  } cases[] = {
      {"host", "host", 7610, false},
      {"127.0.0.1:0", "127.0.0.1", 0, true},
      {"[::1]", "::1", 7610, true},
      {"[fe80::2]:65535", "fe80::2", 65535, true},
  };
  for (const auto& entry : cases) {
    const HostAddress address = ParseHostAddress(entry.text);
    EXPECT_EQ(address.host, entry.host) << entry.text;
    EXPECT_EQ(address.port, entry.port) << entry.text;
    EXPECT_EQ(address.is_address, entry.is_address) << entry.text;
  }
}

// A client that talks TLS, and nothing above it but what a test says.
class TlsPeer {
 public:
  TlsPeer(std::uint16_t port, int version)
      : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        context_(::SSL_CTX_new(::TLS_client_method()), ::SSL_CTX_free),
        ssl_(nullptr, ::SSL_free) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
    ::SSL_CTX_set_security_level(context_.get(), 0);
    ::SSL_CTX_set_min_proto_version(context_.get(), version);
    ::SSL_CTX_set_max_proto_version(context_.get(), version);
    ssl_.reset(::SSL_new(context_.get()));
    ::SSL_set_fd(ssl_.get(), socket_);
    is_ready_ = ::SSL_connect(ssl_.get()) == 1;
  }

  // Whether the handshake has succeeded.
  explicit operator bool() const { return is_ready_; }
  bool Send(const RawPeer::Buffer& bytes) {
    return ::SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  void SendEnd() { ::SSL_shutdown(ssl_.get()); }
  // Without TLS from here on.
  RawPeer& GetRaw() { return raw_; }

 private:
  const int socket_;
  RawPeer raw_{UniqueDescriptor(socket_)};
  std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&::SSL_free)> ssl_;
  bool is_ready_ = false;
};

TEST_F(IpcTls, ServersSpeakNoOldVersionsAndNoPlainText) {
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION, TLS1_3_VERSION}) {
    EXPECT_EQ(static_cast<bool>(TlsPeer(port_, version)), version >= TLS1_2_VERSION) << version;
  }
  RawPeer plain = ConnectRaw();
  ASSERT_TRUE(plain.Send(RawPeer::MakeHello(kServiceId)));
  EXPECT_TRUE(plain.WaitForEnd());
  EXPECT_EQ(host_.Read(host_.opened), 0);
  EXPECT_EQ(Connect().GetCode(), 0u);
}

TEST_F(IpcTls, NothingIsTakenBehindAPeersOrderlyEnd) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    TlsPeer peer(port_, version);
    ASSERT_TRUE(peer);
    const auto begin = std::chrono::steady_clock::now();
    peer.SendEnd();
    const RawPeer::Buffer bytes(1 << 20, 'x');
    while (peer.GetRaw().Send(bytes) &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) {
    }
    EXPECT_TRUE(peer.GetRaw().WaitForEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  }
  EXPECT_EQ(Connect().GetCode(), 0u);
}

TEST_F(IpcTls, ARefusedLoginIsToldLaterAndTheRightOneAtOnce) {
  Limits limits;
  limits.refusal = std::chrono::milliseconds(400);
  StartServer(Certificate("service", "IP:127.0.0.1", &authority_), limits);
  Login login;
  login.password = "wrong";
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect(login).GetCode(), kWrongPassword.code);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, limits.refusal);
}

TEST_F(IpcTls, RemoteLoginsKeepNoLocalClientOut) {
  constexpr int kAtATime = 32;
  ::setenv("VELORIN_IPC_DIR", folder_.GetPath().c_str(), 1);
  Limits limits;
  limits.handshake = std::chrono::seconds(2);
  StartServer(Certificate("service", "IP:127.0.0.1", &authority_), limits);
  server_->ListenLocal(kServiceId);
  host_.holds_logins = true;
  Hello hello;
  hello.service_id = kServiceId;
  hello.user.Fill() = "somebody";
  std::deque<TlsPeer> peers;
  for (int i = 0; i < kAtATime + 8; ++i) {
    ASSERT_TRUE(peers.emplace_back(port_, TLS1_3_VERSION));
    ASSERT_TRUE(peers.back().Send(RawPeer::MakeFrame(FrameKind::kHello, 0, EncodeHello(hello))));
  }
  ASSERT_TRUE(host_.WaitFor(host_.logins, kAtATime));
  const auto connect = [&] {
    std::unique_ptr<Binding::AccessPoint> access_point;
    return ConnectLocally(*client_, access_point).GetCode();
  };
  EXPECT_EQ(connect(), 0u);
  // Whose time is over isn't checked any more.
  for (TlsPeer& peer : peers) EXPECT_TRUE(peer.GetRaw().WaitForEnd());
  EXPECT_EQ(connect(), 0u);
  host_.LetGo();
  server_->Stop();
  EXPECT_EQ(host_.Read(host_.logins), kAtATime);
}

TEST_F(IpcTls, OneAddressHasNotAllThePlacesOfStrangers) {
  constexpr int kOfOneAddress = 64;
  const auto connect = [&](std::uint32_t from) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(from);
    EXPECT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    EXPECT_EQ(::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return socket;
  };
  const auto is_closed = [](const UniqueDescriptor& socket, int milliseconds) {
    pollfd waiting{socket.Get(), POLLIN, 0};
    return ::poll(&waiting, 1, milliseconds) == 1;
  };
  std::deque<UniqueDescriptor> sockets;
  for (int i = 0; i < kOfOneAddress; ++i) sockets.push_back(connect(INADDR_LOOPBACK));
  EXPECT_TRUE(is_closed(connect(INADDR_LOOPBACK), 5000));
  EXPECT_FALSE(is_closed(connect(INADDR_LOOPBACK + 1), 200));
  EXPECT_FALSE(is_closed(sockets.back(), 0));
  // Who goes makes room.
  sockets.clear();
  EXPECT_FALSE(is_closed(connect(INADDR_LOOPBACK), 200));
}

TEST_F(IpcTls, PeersThatNeverSpeakAreGivenUp) {
  StartServer(Certificate("service", "IP:127.0.0.1", &authority_), MakeQuickLimits());
  EXPECT_TRUE(ConnectRaw().WaitForEnd());
}

TEST_F(IpcTls, TheSecurityClientFindsFilesThatCannotBeUsed) {
  const auto start = [](const std::string& path) {
    ::setenv("VELORIN_IPC_CA", path.c_str(), 1);
    const Common::Error error = Security::Initialize(Common::LineTag());
    ::unsetenv("VELORIN_IPC_CA");
    return error;
  };
  EXPECT_EQ(start("").GetCode(), 0u);
  EXPECT_EQ(start(authority_file_).GetCode(), 0u);
  const Common::Error missing = start(folder_ / "none.pem");
  EXPECT_EQ(missing.GetCode(), kBadEnvironment.code);
  EXPECT_TRUE(missing.HoldsCode(Common::kPosixErrorCode));
  for (const char* const content :
       {"", "text", "-----BEGIN CERTIFICATE-----\nMII",
        "-----BEGIN CERTIFICATE-----\nMI?=\n-----END CERTIFICATE-----\n",
        "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n"}) {
    std::ofstream(folder_ / "bad.pem", std::ios::trunc) << content;
    const Common::Error bad = start(folder_ / "bad.pem");
    EXPECT_EQ(bad.GetCode(), kBadEnvironment.code) << content;
    EXPECT_TRUE(bad.HoldsCode(kSystemReason.code)) << content;
  }
  EXPECT_EQ(start(authority_file_).GetCode(), 0u);  // the last error is the last start's
}

}  // namespace
}  // namespace Platform::Ipc::Test
