#include "view_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

extern char** environ;

namespace zeb::test {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

ViewProcess::ViewProcess(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> all = {ZEB_TOOL_PATH, "view"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--until-eof");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, ZEB_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    if (rc != 0) {
        m_pid = -1;
        return;
    }
    // The address comes once the photograph is prepared.
    const std::regex address("open http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]+)\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::smatch m;
    while (std::chrono::steady_clock::now() < deadline) {
        readAvailable(100);
        if (std::regex_search(m_output, m, address)) {
            m_port = std::stoi(m[1].str());
            m_token = m[2].str();
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
            readAvailable(0);
            return;
        }
    }
}

ViewProcess::~ViewProcess() {
    if (m_pid > 0) stop(0);
    if (m_stdin >= 0) ::close(m_stdin);
    if (m_stdout >= 0) ::close(m_stdout);
}

std::string ViewProcess::host() const { return "127.0.0.1:" + std::to_string(m_port); }

void ViewProcess::readAvailable(int timeoutMs) {
    if (m_stdout < 0) return;
    pollfd p{m_stdout, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_stdout, buffer, sizeof(buffer));
        if (n <= 0) break;
        m_output.append(buffer, static_cast<size_t>(n));
        timeoutMs = 0;
    }
}

std::string ViewProcess::output() {
    readAvailable(0);
    return m_output;
}

int ViewProcess::stop(int signal) {
    if (m_pid <= 0) return m_status;
    if (signal == 0) {
        ::close(m_stdin);
        m_stdin = -1;
    } else {
        ::kill(m_pid, signal);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        readAvailable(50);
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            readAvailable(0);
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_status;
        }
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_status = -1;
    return m_status;
}

HttpAnswer sendRaw(int port, const std::string& requestText) {
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answer;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return answer;
    }
    size_t sent = 0;
    while (sent < requestText.size()) {
        const ssize_t n =
            ::send(fd, requestText.data() + sent, requestText.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        sent += static_cast<size_t>(n);
    }
    // Until the body named by Content-Length is in, or the server closes the connection.
    std::string raw;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
        const size_t headEnd = raw.find("\r\n\r\n");
        if (headEnd == std::string::npos) continue;
        const std::string head = lower(raw.substr(0, headEnd));
        const size_t length = head.find("\r\ncontent-length:");
        if (length != std::string::npos &&
            raw.size() >= headEnd + 4 + std::stoul(head.substr(length + 17))) {
            break;
        }
    }
    ::close(fd);
    const size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return answer;
    answer.status = std::atoi(raw.c_str() + 9);
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            answer.headers[lower(header.substr(0, colon))] = value;
        }
        line = next + 2;
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

HttpAnswer request(const ViewProcess& view, const std::string& target, const std::string& method,
                   const std::string& extraHeaders) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + view.host() + "\r\n" +
                       extraHeaders + "Connection: close\r\n";
    if (method == "POST") text += "Content-Length: 0\r\n";
    return sendRaw(view.port(), text + "\r\n");
}

}  // namespace zeb::test
