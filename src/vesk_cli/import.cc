/*
 * Streams documents from a file into a database over one RPC connection, pipelining doc.add_batch
 * requests. Importer reads the input in chunks and splits it into JSON Lines, or parses it as a
 * single JSON array. Each document is checked against the schema with DocumentCheck, and checked
 * documents are joined into batches. send_batch keeps at most IMPORT_WINDOW requests in flight,
 * and receive_one matches each answer to the oldest pending request. A refused batch is either
 * resent one document at a time, skipping the ones refused, or stops the import after the
 * uncommitted documents are discarded.
 */
#include "vesk_cli/import.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk_cli/document_check.h"
#include "vesk_cli/input_stream.h"

namespace vesk::cli {

using morvane::Err;
using morvane::Result;
using Clock = std::chrono::steady_clock;

namespace {

// Each read asks for up to 1 MiB.
constexpr std::size_t READ_CHUNK = 1 << 20;

// Exit statuses (see run_import).
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_INPUT = 2;
constexpr int EXIT_TRANSPORT = 3;

// The JSON-RPC code of a request line the server could not parse.
constexpr int64_t PARSE_ERROR = -32700;

// Locates one document within a batch body so it can be resent alone; line is the input line, or
// the element number for an array input.
struct DocRef {
  uint64_t line;
  std::size_t offset;  // in the batch body
  std::size_t size;
};

// A request whose answer is still awaited. A commit carries no body and uses docs.front().line to
// hold the number of documents sent before it.
struct Request {
  enum class Kind { Batch, Commit };
  Kind kind = Kind::Batch;
  std::string body;  // documents joined by commas
  std::vector<DocRef> docs;
};

// Below one MiB the value is shown in whole KiB; above, with one decimal, so 3145728 bytes gives
// "3.0 MiB".
std::string human_bytes(double bytes) {
  if (bytes >= 1024.0 * 1024 * 1024) return fmt::format("{:.1f} GiB", bytes / (1024.0 * 1024 * 1024));
  if (bytes >= 1024.0 * 1024) return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024));
  return fmt::format("{:.0f} KiB", bytes / 1024.0);
}

// Holds the state of one import: the batch being filled, the queue of sent requests, and counters
// for the summary. run_import builds one and runs it once.
class Importer {
 public:
  Importer(RpcConnection& connection, const ImportOptions& options)
      : connection_(connection), options_(options) {}

  int run();

 private:
  int run_body();
  // The progress line is cleared first so the error starts on a clean line.
  int fail(int status, const std::string& message) {
    clear_progress();
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return status;
  }
  int transport_failure(const CallError& error) { return fail(EXIT_TRANSPORT, error.message); }

  // Status of the server call `result`: 0, or the exit status after printing.
  int check_call(const Result<Json, CallError>& result) {
    // Returns 3 on a transport failure and 1 on a server refusal, after printing the message; 0
    // means the call succeeded and nothing was printed.
    if (result) return 0;
    if (result.error().kind == CallError::Kind::Transport) return transport_failure(result.error());
    return fail(EXIT_REFUSED, result.error().message);
  }

  Result<bool, int> read_more();
  int take_document(uint64_t line, std::string_view text);
  int send_batch();
  int send_commit();
  int receive_one();
  int drain();
  int repair_refused(Request& request, const CallError& error);
  int stop_at_refused(Request& request, const CallError& error);
  int discard();
  void report_bad(uint64_t line, const std::string& message);
  void show_progress(bool force);
  void clear_progress();

  RpcConnection& connection_;
  const ImportOptions& options_;
  // Built only after run_body has fetched the schema.
  std::optional<DocumentCheck> check_;
  std::unique_ptr<InputStream> input_;

  Request batch_;
  // Answers arrive in request order, so the front is the request that the next answer belongs to.
  std::deque<Request> in_flight_;
  std::vector<Request> refused_;  // batches refused while draining, with --skip-bad

  uint64_t sent_docs_ = 0;
  uint64_t added_docs_ = 0;
  uint64_t bad_lines_ = 0;
  uint64_t since_commit_ = 0;
  uint64_t decoded_bytes_ = 0;
  bool failed_ = false;     // a stop: no further commit may happen
  bool discarded_ = false;  // uncommitted documents were dropped
  uint64_t committed_docs_ = 0;

  Clock::time_point started_ = Clock::now();
  Clock::time_point last_progress_{};
  bool progress_shown_ = false;
};

// With --skip-bad the line is reported as skipped, otherwise as an error.
void Importer::report_bad(uint64_t line, const std::string& message) {
  clear_progress();
  std::fprintf(stderr, "%s line %llu: %s\n", options_.skip_bad ? "Skipped" : "Error:",
               static_cast<unsigned long long>(line), message.c_str());
}

void Importer::show_progress(bool force) {
  if (!options_.progress) return;
  const auto now = Clock::now();
  // Redraws at most every 500 ms unless forced.
  if (!force && now - last_progress_ < std::chrono::milliseconds(500)) return;
  last_progress_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(sent_docs_) / seconds : 0;
  std::string eta = "ETA ?";
  const auto total = input_ ? input_->total_bytes() : std::nullopt;
  // The ETA extrapolates from the consumed share of a known total: after 10 s with a quarter
  // consumed, it is 10 × 0.75 / 0.25 = 30 s. With no known total it stays "ETA ?".
  if (total && *total > 0 && input_->consumed_bytes() > 0 && seconds > 0) {
    const double done = static_cast<double>(input_->consumed_bytes()) / static_cast<double>(*total);
    eta = fmt::format("ETA {:.0f} s", done >= 1 ? 0.0 : seconds * (1 - done) / done);
  }
  // \r\033[K returns to the start of the line and erases it, so the progress line is redrawn in
  // place.
  std::fprintf(stderr, "\r\033[K%llu documents, %s, %.0f documents/s, %s", static_cast<unsigned long long>(sent_docs_),
               human_bytes(static_cast<double>(decoded_bytes_)).c_str(), rate, eta.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void Importer::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", stderr);
  progress_shown_ = false;
}

int Importer::take_document(uint64_t line, std::string_view text) {
  // Without --skip-bad a bad line ends the import. failed_ blocks further commits, pending answers
  // are read, and db.close drops the uncommitted documents, so only what was committed earlier
  // remains.
  if (auto problem = check_->check(text)) {
    report_bad(line, *problem);
    if (!options_.skip_bad) {
      failed_ = true;
      if (int status = drain()) return status;
      if (int status = discard()) return status;
      return EXIT_REFUSED;
    }
    ++bad_lines_;
    return 0;
  }
  // Documents are joined with commas, and each DocRef records its offset after the comma: after a
  // 7-byte first document, the second starts at offset 8.
  if (!batch_.body.empty()) batch_.body += ',';
  batch_.docs.push_back(DocRef{line, batch_.body.size(), text.size()});
  batch_.body.append(text);
  // A full batch is sent at once.
  if (batch_.docs.size() >= options_.batch) return send_batch();
  return 0;
}

int Importer::send_batch() {
  if (batch_.docs.empty()) return 0;
  // When IMPORT_WINDOW requests are pending, the oldest answer is read first to make room.
  while (in_flight_.size() >= IMPORT_WINDOW) {
    if (int status = receive_one()) return status;
  }
  std::string params;
  params.reserve(batch_.body.size() + 20);
  // The checked document texts are copied in as they are, without being serialized again.
  params += R"({"documents":[)";
  params += batch_.body;
  params += "]}";
  auto sent = connection_.send_request("doc.add_batch", params);
  if (!sent) return transport_failure(sent.error());
  sent_docs_ += batch_.docs.size();
  since_commit_ += batch_.docs.size();
  in_flight_.push_back(std::move(batch_));
  batch_ = Request{};
  show_progress(false);
  // --commit-every counts documents sent, not documents added.
  if (options_.commit_every > 0 && since_commit_ >= options_.commit_every) return send_commit();
  return 0;
}

int Importer::send_commit() {
  while (in_flight_.size() >= IMPORT_WINDOW) {
    if (int status = receive_one()) return status;
  }
  // After a stop no commit is sent, so discard can drop everything since the last commit.
  if (failed_) return 0;
  auto sent = connection_.send_request("index.commit", "");
  if (!sent) return transport_failure(sent.error());
  // A commit request remembers how many documents it covers.
  in_flight_.push_back(Request{Request::Kind::Commit, {}, {DocRef{sent_docs_, 0, 0}}});
  since_commit_ = 0;
  return 0;
}

int Importer::receive_one() {
  // The request is taken off the queue before its answer is read, so a drain started during a
  // repair or a stop sees only the later requests.
  Request request = std::move(in_flight_.front());
  in_flight_.pop_front();
  // The progress line keeps moving while a slow answer is awaited.
  while (options_.progress && !connection_.wait_readable(250)) show_progress(false);
  auto answer = connection_.read_response();
  if (answer) {
    // Only a successful answer counts documents as added. A commit's answer records how many
    // documents had been sent when that commit was sent.
    if (request.kind == Request::Kind::Batch) added_docs_ += request.docs.size();
    if (request.kind == Request::Kind::Commit) committed_docs_ = request.docs.front().line;
    return 0;
  }
  if (answer.error().kind == CallError::Kind::Transport) return transport_failure(answer.error());
  // A refused commit stops the import, with or without --skip-bad.
  if (request.kind == Request::Kind::Commit) {
    failed_ = true;
    return fail(EXIT_REFUSED, "commit refused: " + answer.error().message);
  }
  if (options_.skip_bad) return repair_refused(request, answer.error());
  return stop_at_refused(request, answer.error());
}

int Importer::drain() {
  while (!in_flight_.empty()) {
    if (int status = receive_one()) return status;
  }
  return 0;
}

int Importer::discard() {
  auto closed = connection_.call("db.close", Json{{"name", options_.database}});
  // Only a transport failure stops here; a refused close is ignored, and discarded_ is still set
  // for the summary.
  if (!closed && closed.error().kind == CallError::Kind::Transport) return transport_failure(closed.error());
  discarded_ = true;
  return 0;
}

// The server adds a batch's documents in order and keeps those before a
// refused one, without saying which one it was. To name the line, the
// uncommitted documents are dropped, the batch is sent again one document at a
// time up to the refused one, and those are dropped again.
int Importer::stop_at_refused(Request& request, const CallError& error) {
  failed_ = true;
  // All later answers are read first, so nothing is pending while documents are sent one by one.
  if (int status = drain()) return status;
  if (int status = discard()) return status;
  uint64_t line = 0;
  std::string message = error.message;
  // After db.close the database is selected again before the resend.
  if (int status = check_call(connection_.call("db.select", Json{{"name", options_.database}}))) return status;
  for (const DocRef& doc : request.docs) {
    auto params = fmt::format(R"({{"document":{}}})", std::string_view(request.body).substr(doc.offset, doc.size));
    auto sent = connection_.send_request("doc.add", params);
    if (!sent) return transport_failure(sent.error());
    auto answer = connection_.read_response();
    // Each doc.add is awaited before the next is sent, so the first refusal names its own line.
    if (!answer) {
      if (answer.error().kind == CallError::Kind::Transport) return transport_failure(answer.error());
      line = doc.line;
      message = answer.error().message;
      break;
    }
  }
  // The documents resent here are dropped as well.
  if (int status = discard()) return status;
  if (line > 0) {
    report_bad(line, message);
  } else {
    // When every document was accepted on its own, the batch's whole line range is reported with
    // the batch's message.
    fail(EXIT_REFUSED, fmt::format("lines {}-{}: {}", request.docs.front().line, request.docs.back().line, message));
  }
  return EXIT_REFUSED;
}

// With --skip-bad, a refused batch is sent again one document at a time and
// the documents the server refuses are skipped. A request the server could not
// parse (-32700) added nothing; otherwise the server has already kept the
// documents before the refused one, so those are now present twice: the line
// checks on this side exist so that this case is rarely met.
int Importer::repair_refused(Request& request, const CallError& error) {
  clear_progress();
  const bool nothing_added = error.code == PARSE_ERROR;
  std::fprintf(stderr, "Warning: the server refused the batch of lines %llu-%llu (%s); its documents are sent again one by one%s\n",
               static_cast<unsigned long long>(request.docs.front().line),
               static_cast<unsigned long long>(request.docs.back().line), error.message.c_str(),
               nothing_added ? "" : ", and those it had added before the refused one are now present twice");
  // Answers of requests already sent come first.
  refused_.push_back(std::move(request));
  // repair_refused can be re-entered through drain when a later batch is refused too. The inner
  // call only queues that batch, and the outer loop below resends every queued batch.
  if (refused_.size() > 1) return 0;  // an outer repair is draining
  if (int status = drain()) return status;
  // An indexed loop over refused_, which the drain above may have grown.
  for (std::size_t r = 0; r < refused_.size(); ++r) {
    const Request& refused = refused_[r];
    for (const DocRef& doc : refused.docs) {
      auto params = fmt::format(R"({{"document":{}}})", std::string_view(refused.body).substr(doc.offset, doc.size));
      auto sent = connection_.send_request("doc.add", params);
      if (!sent) return transport_failure(sent.error());
      auto answer = connection_.read_response();
      if (answer) {
        ++added_docs_;
        continue;
      }
      if (answer.error().kind == CallError::Kind::Transport) return transport_failure(answer.error());
      // A document refused on its own is reported and counted as a bad line, and the import goes
      // on.
      report_bad(doc.line, answer.error().message);
      ++bad_lines_;
    }
  }
  refused_.clear();
  return 0;
}

int Importer::run() {
  const int status = run_body();
  // A final forced redraw, then an erase, so the summary replaces the progress line.
  show_progress(true);
  clear_progress();
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  // On any nonzero status, uncommitted documents may have been discarded, so only committed_docs_
  // is reported as kept.
  const uint64_t kept = status == 0 ? added_docs_ : committed_docs_;
  std::fprintf(stderr, "%s %llu documents (%s read) in %.1f s, %.0f documents/s, %llu bad lines skipped%s\n",
               status == 0 ? "Imported" : "Stopped: kept", static_cast<unsigned long long>(kept),
               human_bytes(static_cast<double>(decoded_bytes_)).c_str(), seconds,
               seconds > 0 ? static_cast<double>(added_docs_) / seconds : 0.0,
               static_cast<unsigned long long>(bad_lines_),
               discarded_ ? "; the documents added since the last commit were discarded" : "");
  return status;
}

int Importer::run_body() {
  // The database must exist: selecting it never creates it.
  auto selected = connection_.call("db.select", Json{{"name", options_.database}});
  if (int status = check_call(selected)) return status;
  // schema.get acts on the database just selected.
  auto schema = connection_.call("schema.get");
  if (int status = check_call(schema)) return status;
  std::unordered_set<std::string> fields;
  // Entries without a string name are skipped. A schema without a fields array gives an empty set,
  // and then any top-level member fails the check.
  if (schema->contains("fields") && (*schema)["fields"].is_array()) {
    for (const Json& field : (*schema)["fields"]) {
      if (field.contains("name") && field["name"].is_string()) fields.insert(field["name"].get<std::string>());
    }
  }
  check_.emplace(std::move(fields));

  auto opened = InputStream::open(options_.path);
  // An input that cannot be opened gives status 2.
  if (!opened) return fail(EXIT_INPUT, opened.error());
  input_ = std::move(opened).value();

  // JSON Lines, read in chunks; a text starting with '[' is one JSON array,
  // read whole.
  std::string buffer;
  std::size_t start = 0;  // first unconsumed byte of buffer
  bool at_end = false;
  auto fill = [&]() -> int {
    // The consumed prefix is erased before appending, so the buffer holds only the unfinished tail
    // plus the new chunk.
    if (start > 0) {
      buffer.erase(0, start);
      start = 0;
    }
    const std::size_t old = buffer.size();
    buffer.resize(old + READ_CHUNK);
    auto n = input_->read(buffer.data() + old, READ_CHUNK);
    if (!n) return fail(EXIT_INPUT, n.error());
    buffer.resize(old + *n);
    decoded_bytes_ += *n;
    // A read of 0 bytes marks the end of the input.
    at_end = *n == 0;
    return 0;
  };

  std::size_t first = std::string::npos;
  // Leading whitespace is skipped, reading more as needed, until the first significant byte is
  // known.
  while (!at_end && (first = buffer.find_first_not_of(" \t\r\n")) == std::string::npos) {
    if (int status = fill()) return status;
  }
  // An array must be parsed whole, so the entire input is read into the buffer first.
  if (first != std::string::npos && buffer[first] == '[') {
    while (!at_end) {
      if (int status = fill()) return status;
    }
    Json array = Json::parse(buffer, nullptr, /*allow_exceptions=*/false);
    // An array that does not parse stops the import with status 1 before anything is sent.
    if (array.is_discarded()) return fail(EXIT_REFUSED, options_.path + ": not a valid JSON array");
    buffer.clear();
    uint64_t element = 0;
    for (const Json& document : array) {
      ++element;
      // Each element is serialized compactly and checked like a line, and its 1-based index serves
      // as the line number.
      if (int status = take_document(element, document.dump())) return status;
    }
  } else {
    uint64_t line = 0;
    for (;;) {
      const std::size_t end = buffer.find('\n', start);
      // When no newline is left and the input has ended, the remaining text is the last line,
      // unless it is blank. Otherwise more is read; fill may move the buffer, so no view into it
      // is kept across that call.
      if (end == std::string::npos) {
        if (at_end) {
          if (start < buffer.size()) {
            std::string_view text(buffer.data() + start, buffer.size() - start);
            if (text.find_first_not_of(" \t\r") != std::string_view::npos) {
              if (int status = take_document(++line, text)) return status;
            }
          }
          break;
        }
        if (int status = fill()) return status;
        continue;
      }
      std::string_view text(buffer.data() + start, end - start);
      start = end + 1;
      ++line;
      // A CR before the newline is dropped, and blank lines are skipped but still counted.
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
      if (int status = take_document(line, text)) return status;
    }
  }

  // The partial last batch is sent and every answer awaited before the final commit and reload,
  // which, as in cmd_commit, make the documents visible to searches.
  if (int status = send_batch()) return status;
  if (int status = drain()) return status;
  if (int status = check_call(connection_.call("index.commit"))) return status;
  return check_call(connection_.call("index.reload"));
}

}  // namespace

int run_import(RpcConnection& connection, const ImportOptions& options) {
  return Importer(connection, options).run();
}

}  // namespace vesk::cli
