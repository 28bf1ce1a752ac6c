#include "support/page_host.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/page_addresses.hpp"
#include "core/strings.hpp"
#include "main/dispatcher.hpp"
#include "main/shell_port.hpp"
#include "platform/opener.hpp"
#include "support/page_host_routing.hpp"

namespace tarvelin::test {
namespace {

using nlohmann::json;

void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The event-loop thread of the host: the page's calls are decided here, one at a time, as
// the shell decides them on its GTK thread.
class UiLoop {
 public:
  UiLoop() : thread_([this] { run(); }) {}
  ~UiLoop() {
    post({});
    // The last owner may be a task on this very loop; it then ends on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  // An empty task ends the loop.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

}  // namespace

struct PageHost::State : std::enable_shared_from_this<PageHost::State> {
  PageHostOptions options;
  std::string bridge;
  httplib::Server server;
  std::thread server_thread;
  std::unique_ptr<UiLoop> ui;
  std::string origin;
  std::atomic<int> shown{0}, minimized{0};
  std::atomic<bool> stopping{false};

  // One per loaded document: its listeners (touched on the UI thread only) and the messages
  // waiting for its event stream.
  struct Client {
    std::unique_ptr<PageRouting> routing;
    std::deque<std::string> outbox;
  };
  std::shared_ptr<WindowRecord> window = std::make_shared<WindowRecord>();
  std::unique_ptr<platform::ScopedOpenerRecorder> opener;
  std::mutex clients_mutex;
  std::condition_variable outbox_ready;
  std::map<std::string, Client> clients;

  struct CallFault {
    std::chrono::milliseconds delay{0};
    std::optional<std::string> refusal;
    std::optional<json> answer;
  };
  // Calls the back end is still working on, whether or not the page still waits for them.
  std::mutex calls_mutex;
  std::condition_variable calls_done;
  int calls_running = 0;

  std::mutex faults_mutex;
  std::map<std::string, CallFault> faults;
  CallFault fault_of(const std::string& command) {
    std::lock_guard lock(faults_mutex);
    auto it = faults.find(command);
    return it == faults.end() ? CallFault{} : it->second;
  }

  Client& client(const std::string& id) {
    auto& c = clients[id];
    if (!c.routing) {
      std::weak_ptr<State> weak = weak_from_this();
      c.routing = make_page_routing(
          [weak](std::string event, std::string payload) {
            if (auto s = weak.lock(); s && !s->stopping) {
              s->ui->post([s, e = std::move(event), p = std::move(payload)]() mutable { s->deliver(std::move(e), std::move(p)); });
            }
          },
          window);
    }
    return c;
  }

  // On the UI thread: hands an event to every document that listens for it.
  void deliver(std::string event, std::string payload_json) {
    std::lock_guard lock(clients_mutex);
    for (auto& [id, c] : clients) {
      std::string message = c.routing->event_message(event, payload_json);
      if (!message.empty()) c.outbox.push_back(std::move(message));
    }
    outbox_ready.notify_all();
  }
};

namespace {

class HostPort : public ShellPort {
 public:
  explicit HostPort(std::weak_ptr<PageHost::State> state) : state_(std::move(state)) {}
  void emit(std::string_view event, const json& payload) override {
    emit_text(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_text(std::string_view event, std::string_view json_text) override {
    if (auto s = state_.lock(); s && !s->stopping) {
      s->ui->post([s, e = std::string(event), p = std::string(json_text)]() mutable { s->deliver(std::move(e), std::move(p)); });
    }
  }
  void show_main_window() override {
    if (auto s = state_.lock()) ++s->shown;
  }
  void minimize_main_window() override {
    if (auto s = state_.lock()) ++s->minimized;
  }
  void maximize_main_window() override {}
  void post_to_ui(std::function<void()> work) override {
    if (auto s = state_.lock()) s->ui->post(std::move(work));
  }

 private:
  std::weak_ptr<PageHost::State> state_;
};

std::shared_ptr<HostPort>& host_port() {
  static std::shared_ptr<HostPort> port;
  return port;
}

}  // namespace

PageHost::PageHost(PageHostOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

PageHost::~PageHost() { stop(); }

std::string PageHost::origin() const { return state_->origin; }
int PageHost::shown() const { return state_->shown.load(); }
int PageHost::minimized() const { return state_->minimized.load(); }

std::string PageHost::window_record() const {
  auto s = state_;
  std::promise<std::string> text;
  auto f = text.get_future();
  // The record belongs to the event-loop thread.
  s->ui->post([s, &text] {
    const auto& w = *s->window;
    json out{{"show", w.show}, {"minimize", w.minimize}, {"exit_code", w.exit_code ? json(*w.exit_code) : json(nullptr)}};
    text.set_value(out.dump());
  });
  return f.get();
}

bool PageHost::queue_dialog_answer(const std::string& answer_json) {
  auto answer = json::parse(answer_json, nullptr, false);
  if (answer.is_discarded()) return false;
  auto s = state_;
  std::promise<void> queued;
  auto f = queued.get_future();
  s->ui->post([s, &queued, a = std::move(answer)]() mutable {
    s->window->dialog_answers.push_back(std::move(a));
    queued.set_value();
  });
  f.get();
  return true;
}

std::string PageHost::dialogs() const {
  auto s = state_;
  std::promise<std::string> text;
  auto f = text.get_future();
  s->ui->post([s, &text] { text.set_value(s->window->dialogs.dump()); });
  return f.get();
}

void PageHost::delay_answer(const std::string& command, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->faults_mutex);
  state_->faults[command].delay = delay;
}

void PageHost::refuse(const std::string& command, std::string error) {
  std::lock_guard lock(state_->faults_mutex);
  state_->faults[command].refusal = std::move(error);
}

void PageHost::answer_with(const std::string& command, const std::string& answer_json) {
  std::lock_guard lock(state_->faults_mutex);
  state_->faults[command].answer = json::parse(answer_json);
}

bool PageHost::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->calls_mutex);
  return state_->calls_done.wait_for(lock, limit, [&] { return state_->calls_running == 0; });
}

void PageHost::clear_faults(const std::string& command) {
  std::lock_guard lock(state_->faults_mutex);
  state_->faults.erase(command);
}

std::vector<std::string> PageHost::opened() const { return state_->opener ? state_->opener->calls() : std::vector<std::string>{}; }

std::string PageHost::start() {
  auto s = state_;
  s->bridge = read_file(s->options.bridge_script);
  if (s->bridge.empty()) return {};
  replace_all(s->bridge, "__TARVELIN_ADDRESSES__", page_addresses_json(build_settings()));
  s->ui = std::make_unique<UiLoop>();
  s->opener = std::make_unique<platform::ScopedOpenerRecorder>();
  host_port() = std::make_shared<HostPort>(s);
  set_shell_port(host_port());

  std::weak_ptr<State> weak = s;
  s->server.Get("/__host/bridge.js", [weak](const httplib::Request&, httplib::Response& res) {
    if (auto st = weak.lock()) res.set_content(st->bridge, "text/javascript");
  });

  s->server.Get("/__host/events", [weak](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.get_param_value("client");
    if (id.empty()) {
      res.status = 400;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [weak, id](size_t, httplib::DataSink& sink) {
      auto st = weak.lock();
      if (!st || st->stopping) return false;
      std::deque<std::string> batch;
      {
        std::unique_lock lock(st->clients_mutex);
        st->client(id);
        st->outbox_ready.wait_for(lock, std::chrono::milliseconds(500), [&] {
          return st->stopping.load() || !st->clients[id].outbox.empty();
        });
        batch.swap(st->clients[id].outbox);
      }
      // A comment line keeps the stream alive and finds a page that has gone.
      std::string text = batch.empty() ? std::string(": idle\n\n") : std::string();
      for (const auto& m : batch) text += "data: " + m + "\n\n";
      return sink.write(text.data(), text.size());
    });
  });

  s->server.Post("/__host/invoke", [weak](const httplib::Request& req, httplib::Response& res) {
    auto st = weak.lock();
    if (!st) return;
    // Only the page's own documents may call: a page of another origin that posts here
    // (the browser adds its Origin) is turned away before anything runs.
    if (req.get_header_value("Origin") != st->origin) {
      res.status = 403;
      res.set_content("forbidden origin", "text/plain");
      return;
    }
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("client") || !body["client"].is_string() || !body.contains("command") ||
        !body["command"].is_string()) {
      res.status = 400;
      res.set_content("bad call", "text/plain");
      return;
    }
    std::string id = body["client"].get<std::string>();
    std::string command = body["command"].get<std::string>();
    json args = body.contains("args") ? body["args"] : json::object();
    const auto fault = st->fault_of(command);
    if (fault.refusal) {
      res.set_content(json{{"ok", false}, {"error", *fault.refusal}}.dump(), "application/json");
      return;
    }
    if (fault.answer) {
      res.set_content(json{{"ok", true}, {"value", *fault.answer}}.dump(), "application/json");
      return;
    }
    // The call counts as running while the back end works on it; an answer held back below
    // is finished work.
    Result<CommandAnswer> r = [&] {
      {
        std::lock_guard lock(st->calls_mutex);
        ++st->calls_running;
      }
      struct Finished {
        State* st;
        ~Finished() {
          std::lock_guard lock(st->calls_mutex);
          --st->calls_running;
          st->calls_done.notify_all();
        }
      } finished{st.get()};
      auto answer = std::make_shared<std::promise<Result<CommandAnswer>>>();
      auto done = answer->get_future();
      st->ui->post([st, id, command, args, answer] {
        PageRouting* routing;
        {
          std::lock_guard lock(st->clients_mutex);
          routing = st->client(id).routing.get();
        }
        auto once = std::make_shared<std::atomic<bool>>(false);
        routing->handle(command, args, [answer, once](Result<CommandAnswer> r) {
          if (!once->exchange(true)) answer->set_value(std::move(r));
        });
      });
      return done.get();
    }();
    // A delayed answer is worked out at call time and held back, as a slow bridge would.
    if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
    CommandAnswer out = r ? CommandAnswer{{"ok", true}, {"value", *r}} : CommandAnswer{{"ok", false}, {"error", r.error()}};
    res.set_content(out.dump(-1, ' ', false, CommandAnswer::error_handler_t::replace), "application/json");
  });

  s->server.Get(R"(/.*)", [weak](const httplib::Request& req, httplib::Response& res) {
    auto st = weak.lock();
    if (!st) return;
    auto page = serve_page(req.path);
    if (!page) {
      res.status = 500;
      res.set_content(page.error(), "text/plain");
      return;
    }
    if (!page->content_security_policy.empty()) res.set_header("Content-Security-Policy", page->content_security_policy);
    res.set_header("Cache-Control", "no-store");
    // Handed over as the window's scheme hands them: the bytes as they are. A body given to
    // the server library whole is compressed for a browser that offers Brotli, at Brotli's
    // highest quality (most of a second for the page script), which the window never pays.
    auto body = std::make_shared<std::string>(std::move(page->body));
    res.set_content_provider(body->size(), page->content_type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  });

  int port = s->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return {};
  s->origin = cat("http://127.0.0.1:", port);
  s->server_thread = std::thread([s] { s->server.listen_after_bind(); });
  return s->origin;
}

void PageHost::stop() {
  auto s = state_;
  if (!s->server_thread.joinable()) return;
  s->stopping = true;
  s->outbox_ready.notify_all();
  s->server.stop();
  s->server_thread.join();
  set_shell_port(nullptr);
  host_port().reset();
  // The loop stays until the state goes: a task that still holds the port may post to it.
  s->opener.reset();
}

}  // namespace tarvelin::test
