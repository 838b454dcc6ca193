/*
 * Sets up process-wide logging on spdlog. A registry that is never freed holds one shared stdout
 * sink, the active directive list and one logger per target name, all guarded by one mutex. get
 * creates loggers on first use with the level that level_for picks from the directives. install
 * swaps in a new sink and new directives and applies both to every logger already created.
 * parse_directives turns a comma-separated spec into directives, and level_for chooses the longest
 * matching target prefix, with later entries winning ties.
 */
#include "morvane/common/log.h"

#include <map>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace morvane::log {
namespace {

// Upper-case level name, right-aligned to five columns (" INFO", "ERROR").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones custom flags when the pattern formatter is cloned, so each copy gets its own
  // LevelFlag.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }

 private:
  // Critical shares "ERROR" with err. Off, and any other value, prints as "  OFF", which keeps the
  // name five columns wide.
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace: return "TRACE";
      case spdlog::level::debug: return "DEBUG";
      case spdlog::level::info: return " INFO";
      case spdlog::level::warn: return " WARN";
      case spdlog::level::err: return "ERROR";
      case spdlog::level::critical: return "ERROR";
      default: return "  OFF";
    }
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // '*' is LevelFlag. %^ and %$ mark the span a colour sink colours, %f gives microseconds and %n
  // the logger (target) name, all in UTC as set above.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return formatter;
}

spdlog::sink_ptr make_sink(bool color) {
  if (!color) return std::make_shared<spdlog::sinks::stdout_sink_mt>();
  // color_mode::always writes ANSI codes even when standard output is a file or a pipe.
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always);
  sink->set_color(spdlog::level::trace, sink->magenta);
  sink->set_color(spdlog::level::debug, sink->blue);
  sink->set_color(spdlog::level::info, sink->green);
  sink->set_color(spdlog::level::warn, sink->yellow);
  sink->set_color(spdlog::level::err, sink->red);
  return sink;
}

// The sink, directives and loggers are read and written only with mu held.
struct Registry {
  std::mutex mu;
  // Guarded by mu.
  spdlog::sink_ptr sink;
  // Until install runs, every target gets info, because a directive with the empty target matches
  // everything.
  std::vector<Directive> directives{{"", spdlog::level::info}};
  // std::less<> lets find take a string_view without building a std::string key.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // The registry is allocated once and never deleted, so it and its loggers outlive static
  // destructors. This keeps the references returned by get valid for the life of the process.
  static Registry* r = [] {
    auto* reg = new Registry();
    reg->sink = make_sink(false);
    reg->sink->set_formatter(make_formatter());
    return reg;
  }();
  return *r;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  // Matching ignores case, so "WARN" and "Warning" both give warn. The unsigned char cast keeps
  // tolower defined for bytes above 127.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when prefix is empty, equal to target, or followed in target by "::". Example:
// "morvane::indexer" (16 chars) against "morvane::indexers" compares the text at position 16, "s",
// with "::" and fails.
bool is_target_prefix(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

std::vector<Directive> parse_directives(std::string_view spec, std::vector<std::string>* rejected) {
  std::vector<Directive> out;
  while (!spec.empty()) {
    // With no comma left, the rest of spec is the last item and spec becomes empty, so a trailing
    // comma adds no extra item.
    size_t comma = spec.find(',');
    std::string_view item = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    // Empty items (",," or spaces only) are dropped without being added to rejected.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view target = eq == std::string_view::npos ? std::string_view() : trim(item.substr(0, eq));
    std::string_view level_text = eq == std::string_view::npos ? item : trim(item.substr(eq + 1));
    auto level = parse_level(level_text);
    // An item without '=' that is not a level name becomes a target at trace, so a misspelt bare
    // level becomes a target rather than a rejection.
    if (!level && eq == std::string_view::npos) {
      // A bare target ("morvane::store") enables everything for it.
      out.push_back({std::string(item), spdlog::level::trace});
      continue;
    }
    // Rejects an unknown level after '=' ("bogus=loud") and an empty target ("=debug"), recording
    // the trimmed item when rejected is given.
    if (!level || (eq != std::string_view::npos && target.empty())) {
      if (rejected != nullptr) rejected->emplace_back(item);
      continue;
    }
    out.push_back({std::string(target), *level});
  }
  return out;
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives,
                                    std::string_view target) {
  const Directive* best = nullptr;
  for (const Directive& d : directives) {
    if (!is_target_prefix(d.target, target)) continue;
    // Later directives replace earlier ones of the same target.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // A target that no directive matches is silenced. install uses the list exactly as given, with
  // no added default.
  return best == nullptr ? spdlog::level::off : best->level;
}

void install(bool color, std::vector<Directive> directives) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mu);
  reg.sink = make_sink(color);
  // The formatter is set on the shared sink, so every logger writing to it prints the same
  // pattern.
  reg.sink->set_formatter(make_formatter());
  reg.directives = std::move(directives);
  for (auto& [target, logger] : reg.loggers) {
    // Replaces whatever sinks the logger had with the single new one, then recomputes its level
    // from the new directives.
    logger->sinks().assign(1, reg.sink);
    logger->set_level(level_for(reg.directives, target));
  }
}

spdlog::logger& get(std::string_view target) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mu);
  auto it = reg.loggers.find(target);
  if (it == reg.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    logger->set_level(level_for(reg.directives, target));
    // Flushing at trace, the lowest level, flushes after every message, so no line stays buffered.
    logger->flush_on(spdlog::level::trace);
    it = reg.loggers.emplace(std::string(target), std::move(logger)).first;
  }
  // Map entries are never erased, so this reference stays valid.
  return *it->second;
}

}  // namespace morvane::log
