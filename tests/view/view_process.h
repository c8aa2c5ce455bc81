// zeb-refocus view as a real subprocess, and plain HTTP requests to it over the loopback
// interface, byte for byte as written (no client library to tidy them up).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zeb::test {

class ViewProcess {
  public:
    // Starts `zeb-refocus view` with `args` (--until-eof is added) and waits for its address.
    explicit ViewProcess(const std::vector<std::string>& args);
    // Closes its standard input (it stops) and waits; kills it if it has not stopped in 30 s.
    ~ViewProcess();
    ViewProcess(const ViewProcess&) = delete;
    ViewProcess& operator=(const ViewProcess&) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    const std::string& token() const { return m_token; }
    // "127.0.0.1:PORT", the Host a request must name.
    std::string host() const;

    // Sends `signal`, or closes standard input for 0, and waits for the exit: the exit status,
    // or -1 for a program that did not exit within 30 s or died of a signal.
    int stop(int signal);
    // Everything the program printed so far (standard output and error).
    std::string output();

  private:
    void readAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
    std::string m_token;
    std::string m_output;
    int m_status = -2;
};

struct HttpAnswer {
    int status = 0;                              // 0: no answer (connection refused or closed)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Sends `request` as it is to 127.0.0.1:`port` and reads the answer until the server closes the
// connection (the request should say "Connection: close").
HttpAnswer sendRaw(int port, const std::string& request);

// A GET (or another method) of `target` with the right Host and Connection: close.
HttpAnswer request(const ViewProcess& view, const std::string& target,
                   const std::string& method = "GET", const std::string& extraHeaders = "");

}  // namespace zeb::test
