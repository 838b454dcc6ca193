// A load generator for the server: it starts the real server binary in a
// temporary directory and speaks JSON-RPC over the Unix socket like any
// client, one request per line, waiting for each answer.
//
// 1. Bulk load: the corpus's documents (title and body as text, id as u64
//    stored and fast) through doc.add_batch of 1,000 documents per request,
//    from 1 and then from 2 connections (a fresh server each), followed by
//    index.commit and index.reload. Reports documents per second including
//    the commit and reload, and the server's peak resident memory.
// 2. Latency, one client, warm, on the database of the last load: top 10
//    through search.query for a frequent, a medium and a rare word ("match"),
//    two words OR and two words AND ("boolean" of two "term" clauses),
//    search.count of a frequent word, and the bare round trip of
//    server.ping. Words come from the body's document frequencies (df),
//    lower-case ASCII letters and digits only:
//      frequent   df >= 5% of documents
//      medium     0.1% <= df < 1%
//      rare       0.005% <= df < 0.05%
//      or / and   two words from the frequent and medium bands
//    50 words (or pairs) per class chosen with a fixed seed; after 100
//    warm-up requests, VESK_LATENCY_QUERIES (default 1000) timed ones.
//    Reports p50 / p90 / p99 and the mean in microseconds, with the load
//    average before and after.
//
// Environment:
//   VESK_CORPUS            the corpus file (default
//                          /tmp/corpus/corpus-200000-s42.jsonl)
//   VESK_CORPUS_LIMIT      use only the first N documents (default 200,000)
//   VESK_SERVER            the server binary (default: the one of this build)
//   VESK_LATENCY_QUERIES   timed requests per class (default 1000)
//   VESK_LOAD_CONNECTIONS  the connection counts to load with (default "1,2")
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t BATCH_DOCS = 1000;
constexpr size_t WORDS_PER_CLASS = 50;
constexpr size_t WARM_UP_REQUESTS = 100;
constexpr uint64_t SEED = 42;

uint64_t env_u64(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

std::string env_text(const char* name, const char* fallback) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? fallback : text;
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "rpc_load_bench: %s\n", message.c_str());
  std::exit(1);
}

double load_average() {
  double loads[1] = {0};
  return getloadavg(loads, 1) == 1 ? loads[0] : -1;
}

// One connection: blocking writes of whole lines, buffered reads of lines.
class RpcClient {
 public:
  static std::optional<RpcClient> connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    return RpcClient(fd);
  }

  RpcClient(RpcClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;
  ~RpcClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends one request line (with its newline) and returns the answer line.
  std::string round_trip(const std::string& line) {
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die("the server closed the connection while a request was sent");
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string answer = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return answer;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) die("the server closed the connection before answering");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // A call whose answer must be a result; returns the result.
  json call(const std::string& method, const json& params) {
    const json request{{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}, {"params", params}};
    const json answer = json::parse(round_trip(request.dump() + "\n"));
    if (!answer.contains("result")) die(method + " failed: " + answer.dump());
    return answer["result"];
  }

 private:
  explicit RpcClient(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
  uint64_t next_id_ = 1;
};

// The server binary in its own temporary home, its output in a log file.
class ServerProcess {
 public:
  ServerProcess(const std::string& binary, const std::filesystem::path& home)
      : socket_path_((home / "vesk.sock").string()) {
    const std::string data = (home / "data").string();
    const std::string log = (home / "server.log").string();
    pid_ = ::fork();
    if (pid_ < 0) die("fork failed");
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      ::setenv("NO_COLOR", "1", 1);
      ::execl(binary.c_str(), binary.c_str(), "--dir", data.c_str(), "--socket", socket_path_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (auto client = RpcClient::connect(socket_path_)) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) die("the server exited at start; see " + log);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    die("the server did not open its socket within 60 s; see " + log);
  }

  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  RpcClient connect() const {
    auto client = RpcClient::connect(socket_path_);
    if (!client) die("cannot connect to " + socket_path_);
    return std::move(*client);
  }

  // A line of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
  uint64_t status_kb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return 0;
  }

 private:
  std::string socket_path_;
  pid_t pid_ = -1;
};

struct Corpus {
  std::vector<std::string> lines;  // raw JSON objects
  uint64_t bytes = 0;
  std::unordered_map<std::string, uint32_t> body_df;
};

// Tokens as the default analyzer cuts them, kept only when they are ASCII
// letters and digits, lower-cased.
void add_body_words(const std::string& body, std::unordered_set<std::string>& words) {
  size_t i = 0;
  while (i < body.size()) {
    const auto is_word_byte = [](unsigned char c) { return std::isalnum(c) || c >= 0x80; };
    while (i < body.size() && !is_word_byte(static_cast<unsigned char>(body[i]))) ++i;
    const size_t start = i;
    bool ascii = true;
    while (i < body.size() && is_word_byte(static_cast<unsigned char>(body[i]))) {
      ascii = ascii && static_cast<unsigned char>(body[i]) < 0x80;
      ++i;
    }
    if (i > start && ascii) {
      std::string word = body.substr(start, i - start);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      words.insert(std::move(word));
    }
  }
}

Corpus read_corpus(const std::string& path, uint64_t limit) {
  std::ifstream in(path);
  if (!in) die("cannot read the corpus " + path + " (make it with ../shared/corpus/make-corpus, or set VESK_CORPUS)");
  Corpus corpus;
  std::string line;
  std::unordered_set<std::string> words;
  while (corpus.lines.size() < limit && std::getline(in, line)) {
    if (line.empty()) continue;
    const json document = json::parse(line, nullptr, false);
    if (document.is_discarded()) continue;
    words.clear();
    add_body_words(document.value("body", std::string()), words);
    for (const std::string& word : words) ++corpus.body_df[word];
    corpus.bytes += line.size() + 1;
    corpus.lines.push_back(std::move(line));
  }
  return corpus;
}

// doc.add_batch request lines of BATCH_DOCS documents, built once so that
// the load measures the server and not the client's encoding.
std::vector<std::string> batch_requests(const Corpus& corpus) {
  std::vector<std::string> requests;
  for (size_t first = 0; first < corpus.lines.size(); first += BATCH_DOCS) {
    std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(requests.size() + 1) +
                          R"(,"method":"doc.add_batch","params":{"documents":[)";
    const size_t end = std::min(corpus.lines.size(), first + BATCH_DOCS);
    for (size_t i = first; i < end; ++i) {
      if (i > first) request += ',';
      request += corpus.lines[i];
    }
    request += "]}}\n";
    requests.push_back(std::move(request));
  }
  return requests;
}

const json LOAD_SCHEMA = {{"fields",
                           {{{"name", "id"}, {"type", "u64"}, {"stored", true}, {"fast", true}},
                            {{"name", "title"}, {"type", "text"}, {"stored", true}},
                            {{"name", "body"}, {"type", "text"}, {"stored", true}}}}};

struct LoadFigures {
  double seconds = 0;
  uint64_t peak_rss_kb = 0;
};

LoadFigures bulk_load(const ServerProcess& server, const std::vector<std::string>& requests,
                      size_t connections) {
  RpcClient control = server.connect();
  control.call("db.create", {{"name", "load"}, {"schema", LOAD_SCHEMA}});
  std::vector<RpcClient> clients;
  for (size_t c = 0; c < connections; ++c) {
    clients.push_back(server.connect());
    clients.back().call("db.select", {{"name", "load"}});
  }
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      for (size_t i = c; i < requests.size(); i += connections) {
        const std::string answer = clients[c].round_trip(requests[i]);
        if (answer.find("\"result\"") == std::string::npos) die("doc.add_batch failed: " + answer.substr(0, 500));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  clients[0].call("index.commit", nullptr);
  clients[0].call("index.reload", nullptr);
  LoadFigures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  figures.peak_rss_kb = server.status_kb("VmHWM");
  return figures;
}

// Words of the body whose df lies in [low, high) documents, WORDS_PER_CLASS
// of them chosen with the seed (all of them when there are fewer).
std::vector<std::string> band(const Corpus& corpus, double low, double high, uint64_t seed) {
  const double n = static_cast<double>(corpus.lines.size());
  std::vector<std::string> words;
  for (const auto& [word, df] : corpus.body_df) {
    if (df >= low * n && df < high * n) words.push_back(word);
  }
  std::sort(words.begin(), words.end());
  std::mt19937_64 rng(seed);
  std::shuffle(words.begin(), words.end(), rng);
  if (words.size() > WORDS_PER_CLASS) words.resize(WORDS_PER_CLASS);
  return words;
}

struct QueryClass {
  std::string name;
  std::string method;
  std::vector<json> params;  // cycled through
};

json term(const std::string& word) { return {{"type", "term"}, {"field", "body"}, {"value", word}}; }
json match(const std::string& word) { return {{"type", "match"}, {"field", "body"}, {"value", word}}; }

std::vector<QueryClass> query_classes(const Corpus& corpus) {
  const std::vector<std::string> frequent = band(corpus, 0.05, 2.0, SEED);
  const std::vector<std::string> medium = band(corpus, 0.001, 0.01, SEED + 1);
  const std::vector<std::string> rare = band(corpus, 0.00005, 0.0005, SEED + 2);
  if (frequent.empty() || medium.empty() || rare.empty()) die("the corpus is too small for every word class");
  std::vector<std::string> pool = frequent;
  pool.insert(pool.end(), medium.begin(), medium.end());

  std::vector<QueryClass> classes;
  const auto singles = [&](const std::string& name, const std::vector<std::string>& words) {
    QueryClass c{name, "search.query", {}};
    for (const std::string& word : words) c.params.push_back({{"query", match(word)}, {"limit", 10}});
    classes.push_back(std::move(c));
  };
  singles("frequent", frequent);
  singles("medium", medium);
  singles("rare", rare);
  std::mt19937_64 rng(SEED + 3);
  for (const char* occur : {"should", "must"}) {
    QueryClass c{std::string(occur) == "should" ? "two words OR" : "two words AND", "search.query", {}};
    for (size_t i = 0; i < WORDS_PER_CLASS; ++i) {
      const std::string& a = pool[rng() % pool.size()];
      const std::string& b = pool[rng() % pool.size()];
      c.params.push_back({{"query", {{"type", "boolean"}, {occur, {term(a), term(b)}}}}, {"limit", 10}});
    }
    classes.push_back(std::move(c));
  }
  QueryClass count{"count frequent", "search.count", {}};
  for (const std::string& word : frequent) count.params.push_back({{"query", match(word)}});
  classes.push_back(std::move(count));
  classes.push_back(QueryClass{"server.ping", "server.ping", {json()}});
  return classes;
}

struct Latency {
  double p50 = 0, p90 = 0, p99 = 0, mean = 0;
};

Latency measure(RpcClient& client, const QueryClass& query_class, size_t timed) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < query_class.params.size(); ++i) {
    json request{{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", query_class.method}};
    if (!query_class.params[i].is_null()) request["params"] = query_class.params[i];
    lines.push_back(request.dump() + "\n");
  }
  std::mt19937_64 rng(SEED + 4);
  std::vector<double> micros;
  micros.reserve(timed);
  for (size_t i = 0; i < WARM_UP_REQUESTS + timed; ++i) {
    const std::string& line = lines[rng() % lines.size()];
    const auto started = Clock::now();
    const std::string answer = client.round_trip(line);
    // A client reads the answer it asked for: parsing is part of the trip.
    const json parsed = json::parse(answer);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (!parsed.contains("result")) die(query_class.name + " failed: " + answer.substr(0, 500));
    if (i >= WARM_UP_REQUESTS) micros.push_back(us);
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  Latency latency{at(0.50), at(0.90), at(0.99), 0};
  for (double us : micros) latency.mean += us / static_cast<double>(micros.size());
  return latency;
}

std::vector<size_t> connection_counts() {
  std::vector<size_t> counts;
  std::stringstream list(env_text("VESK_LOAD_CONNECTIONS", "1,2"));
  std::string item;
  while (std::getline(list, item, ',')) {
    if (const size_t n = std::strtoull(item.c_str(), nullptr, 10); n > 0) counts.push_back(n);
  }
  if (counts.empty()) die("VESK_LOAD_CONNECTIONS names no connection count");
  return counts;
}

}  // namespace

int main() {
  const std::string corpus_path = env_text("VESK_CORPUS", "/tmp/corpus/corpus-200000-s42.jsonl");
  const std::string server_binary = env_text("VESK_SERVER", VESK_SERVER_BINARY);
  const size_t timed = env_u64("VESK_LATENCY_QUERIES", 1000);

  const Corpus corpus = read_corpus(corpus_path, env_u64("VESK_CORPUS_LIMIT", 200'000));
  const std::vector<std::string> requests = batch_requests(corpus);
  std::fprintf(stderr, "corpus %s: %zu documents, %.1f MB of JSON, %zu requests of %zu\n",
               corpus_path.c_str(), corpus.lines.size(), corpus.bytes / 1e6, requests.size(),
               BATCH_DOCS);

  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("vesk-rpc-load-" + std::to_string(::getpid()));
  std::unique_ptr<ServerProcess> server;
  size_t run = 0;
  for (size_t connections : connection_counts()) {
    const std::filesystem::path run_home =
        home / ("load-" + std::to_string(run++) + "-" + std::to_string(connections));
    std::filesystem::create_directories(run_home);
    server.reset();  // one server at a time: the peak memory is this load's own
    server = std::make_unique<ServerProcess>(server_binary, run_home);
    const double load_before = load_average();
    const LoadFigures figures = bulk_load(*server, requests, connections);
    std::printf("bulk load, %zu connection(s): %.0f documents/s including commit and reload "
                "(%.2f s), server peak RSS %.1f MB, load %.2f -> %.2f\n",
                connections, static_cast<double>(corpus.lines.size()) / figures.seconds,
                figures.seconds, figures.peak_rss_kb / 1024.0, load_before, load_average());
  }

  // Latency on the last load's database, one client.
  RpcClient client = server->connect();
  client.call("db.select", {{"name", "load"}});
  const double load_before = load_average();
  std::printf("%-16s %10s %10s %10s %10s   (microseconds, %zu requests each, one client)\n", "class",
              "p50", "p90", "p99", "mean", timed);
  for (const QueryClass& query_class : query_classes(corpus)) {
    const Latency latency = measure(client, query_class, timed);
    std::printf("%-16s %10.1f %10.1f %10.1f %10.1f\n", query_class.name.c_str(), latency.p50,
                latency.p90, latency.p99, latency.mean);
  }
  std::printf("load average %.2f -> %.2f\n", load_before, load_average());
  server.reset();
  std::filesystem::remove_all(home);
  return 0;
}
