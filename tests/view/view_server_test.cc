// The viewer's server as a browser's neighbours would meet it: a page of another site guessing
// at the port, a request with the wrong Host, paths that climb out of the page, parameters that
// are malformed, out of range or huge, and fifty renders at once. Each must get its status code
// and a reason, the server must go on answering, and no file may be written.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "view_process.h"
#include "zeb/engine.h"

namespace fs = std::filesystem;
using zeb::test::dataFile;
using zeb::test::HttpAnswer;
using zeb::test::TempDir;
using zeb::test::ViewProcess;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool isJpeg(const std::string& body) { return body.rfind("\xff\xd8\xff", 0) == 0; }

// A copy of the aloe photograph in a folder of its own, served by a viewer on the CPU engine.
class ViewServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(dataFile("aloeL.jpg"), folder.file("aloe.jpg"));
        view = std::make_unique<ViewProcess>(std::vector<std::string>{
            folder.file("aloe.jpg"), "--depth", dataFile("aloeGT.png"), "--device", "cpu"});
        ASSERT_TRUE(view->started()) << view->output();
        before = folder.files();
    }

    // With the token.
    std::string t(const std::string& path, const std::string& params = "") const {
        return path + "?t=" + view->token() + (params.empty() ? "" : "&" + params);
    }

    HttpAnswer get(const std::string& target, const std::string& headers = "") const {
        return zeb::test::request(*view, target, "GET", headers);
    }

    void expectNothingWritten() const { EXPECT_EQ(folder.files(), before); }

    void expectAlive() const { EXPECT_EQ(get(t("/info")).status, 200) << "the server stopped"; }

    TempDir folder;
    std::unique_ptr<ViewProcess> view;
    std::vector<std::string> before;
};

TEST_F(ViewServerTest, ServesThePageAndItsPicturesWithTheToken) {
    const HttpAnswer page = get(t("/"));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.headers.at("content-security-policy").find("default-src 'none'"),
              std::string::npos);
    // The script and style sheet are named with the token the page was opened with.
    EXPECT_NE(page.body.find("viewer.js?t=" + view->token()), std::string::npos);
    EXPECT_EQ(get(t("/viewer.js")).headers.at("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get(t("/viewer.css")).status, 200);

    const HttpAnswer info = get(t("/info"));
    ASSERT_EQ(info.status, 200);
    EXPECT_NE(info.body.find("\"width\":1282,\"height\":1110"), std::string::npos) << info.body;

    const HttpAnswer render = get(t("/render", "x=600&y=500&f=2&w=641"));
    ASSERT_EQ(render.status, 200) << render.body;
    EXPECT_EQ(render.headers.at("content-type"), "image/jpeg");
    EXPECT_TRUE(isJpeg(render.body));
    EXPECT_EQ(count(view->output(), "render (600, 500) f/2.0 at 641 x 555"), 1) << view->output();

    // The layered mode where the library has it.
#ifdef ZEB_RENDER_LAYERED
    EXPECT_EQ(get(t("/render", "x=600&y=500&mode=layered&w=300")).status, 200);
    EXPECT_EQ(count(view->output(), "render (600, 500) f/2.0 layered at 300 x 260"), 1);
    EXPECT_NE(info.body.find("\"modes\":[\"classic\",\"layered\"]"), std::string::npos);
#else
    EXPECT_EQ(get(t("/render", "x=600&y=500&mode=layered")).status, 400);
    EXPECT_NE(info.body.find("\"modes\":[\"classic\"]"), std::string::npos);
#endif
    EXPECT_EQ(get(t("/render", "x=600&y=500&mode=classic&w=300")).status, 200);

    EXPECT_TRUE(isJpeg(get(t("/photo", "w=300")).body));
    EXPECT_EQ(get(t("/depth")).body.substr(1, 3), "PNG");
    expectNothingWritten();
}

// Every route refuses a request without the right token, before it does anything.
TEST_F(ViewServerTest, RefusesAWrongOrMissingToken) {
    std::string near = view->token();
    near.back() = near.back() == '0' ? '1' : '0';
    std::string upper = view->token();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string render = "&x=600&y=500&f=2";
    for (const std::string& target : std::vector<std::string>{
             "/", "/?t=", "/?t=" + near, "/?t=" + view->token() + "0",
             "/?t=" + view->token().substr(1), "/?t=" + upper, "/?t=" + view->token() + "&t=x",
             "/?T=" + view->token(), "/render?t=" + near + render, "/info", "/depth?t=0",
             "/photo?w=100", "/viewer.js"}) {
        const HttpAnswer a = get(target);
        EXPECT_EQ(a.status, 403) << target;
        EXPECT_NE(a.body.find("\"error\":\"missing or wrong token"), std::string::npos) << target;
    }
    const HttpAnswer save = zeb::test::request(*view, "/save?t=" + near + render, "POST");
    EXPECT_EQ(save.status, 403);
    // The token in a header or a cookie counts for nothing.
    EXPECT_EQ(get("/info", "X-Token: " + view->token() + "\r\nCookie: t=" + view->token() + "\r\n")
                  .status,
              403);
    EXPECT_EQ(count(view->output(), "render ("), 0);
    expectNothingWritten();
    expectAlive();
}

// A page of another site whose name was made to resolve to 127.0.0.1 sends its own name as the
// Host: refused, token or not.
TEST_F(ViewServerTest, RefusesAnotherHostOrOrigin) {
    const std::string target = t("/info");
    const std::string port = std::to_string(view->port());
    for (const std::string& host : std::vector<std::string>{
             "evil.example:" + port, "evil.example", "127.0.0.1",
             "127.0.0.1:" + std::to_string(view->port() + 1), "127.0.0.2:" + port, "[::1]:" + port,
             "127.0.0.1:" + port + ".evil.example", "0x7f000001:" + port, ""}) {
        const HttpAnswer a =
            zeb::test::sendRaw(view->port(), "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                 "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(a.status, 403) << host;
        EXPECT_NE(a.body.find("answers to Host 127.0.0.1:" + port), std::string::npos) << host;
    }
    // No Host at all, and two of them.
    EXPECT_EQ(zeb::test::sendRaw(view->port(), "GET " + target + " HTTP/1.0\r\n\r\n").status, 403);
    EXPECT_EQ(
        zeb::test::sendRaw(view->port(), "GET " + target + " HTTP/1.1\r\nHost: " + view->host() +
                                             "\r\nHost: evil.example\r\n"
                                             "Connection: close\r\n\r\n")
            .status,
        403);
    // The loopback name is the same machine.
    EXPECT_EQ(zeb::test::sendRaw(view->port(), "GET " + target + " HTTP/1.1\r\nHost: localhost:" +
                                                   port + "\r\nConnection: close\r\n\r\n")
                  .status,
              200);
    // A save sent by a page of another origin that somehow knew the token.
    const HttpAnswer save = zeb::test::request(*view, t("/save", "x=600&y=500"), "POST",
                                               "Origin: http://evil.example\r\n");
    EXPECT_EQ(save.status, 403);
    EXPECT_NE(save.body.find("other sites"), std::string::npos);
    expectNothingWritten();
    expectAlive();
}

// Only the page's own routes exist: no path, however spelt, reaches a file.
TEST_F(ViewServerTest, NoPathReachesTheFileSystem) {
    const std::string photo = readFile(folder.file("aloe.jpg"));
    for (const std::string path :
         {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
          "/..%2f..%2f..%2fetc%2fpasswd", "//etc/passwd", "/viewer.js/../../../etc/passwd",
          "/aloe.jpg", "/render/../aloe.jpg", "/./aloe.jpg", "/%61loe.jpg", "/..\\..\\etc\\passwd",
          "/viewer.js%00.html", "/etc/passwd", "/proc/self/environ", "/render/x", "/viewer.jsx",
          "/VIEWER.JS", "/save", "/favicon.ico"}) {
        const HttpAnswer a = get(t(path));
        EXPECT_TRUE(a.status == 404 || a.status == 400) << path << ": " << a.status;
        EXPECT_EQ(a.body.find("root:"), std::string::npos) << path;
        EXPECT_FALSE(isJpeg(a.body)) << path;
        EXPECT_EQ(a.body.find(photo.substr(0, 64)), std::string::npos) << path;
    }
    // Absolute targets and other methods.
    EXPECT_NE(
        get("http://127.0.0.1:" + std::to_string(view->port()) + "/etc/passwd?t=" + view->token())
            .status,
        200);
    for (const std::string method : {"PUT", "DELETE", "PATCH"}) {
        EXPECT_NE(zeb::test::request(*view, t("/save", "x=1&y=1"), method).status, 200) << method;
    }
    expectNothingWritten();
    expectAlive();
}

struct Malformed {
    const char* params;
    const char* reason;  // part of the JSON reason
};

TEST_F(ViewServerTest, RefusesMalformedParametersWithAReason) {
    const Malformed cases[] = {
        {"y=500&f=2", "missing parameter 'x'"},
        {"x=600&f=2", "missing parameter 'y'"},
        {"x=-1&y=500", "x wants a whole number from 0 to 1281, got '-1'"},
        {"x=1282&y=500", "x wants a whole number from 0 to 1281, got '1282'"},
        {"x=600&y=1110", "y wants a whole number from 0 to 1109"},
        {"x=6.5&y=500", "x wants a whole number"},
        {"x=0x10&y=500", "got '0x10'"},
        {"x=%2B600&y=500", "got '+600'"},
        {"x=+600&y=500", "got ' 600'"},
        {"x=%20600&y=500", "got ' 600'"},
        {"x=600&y=500&f=abc", "f wants a number from 1 to 16, got 'abc'"},
        {"x=600&y=500&f=0.9", "f wants a number from 1 to 16, got '0.9'"},
        {"x=600&y=500&f=16.01", "got '16.01'"},
        {"x=600&y=500&f=nan", "got 'nan'"},
        {"x=600&y=500&f=inf", "got 'inf'"},
        {"x=600&y=500&f=1e1", "got '1e1'"},
        {"x=600&y=500&f=2.", "got '2.'"},
        {"x=600&y=500&f=.5", "got '.5'"},
        {"x=600&y=500&f=", "got ''"},
        {"x=600&y=500&f=2.0000001", "got '2.0000001'"},
        {"x=600&y=500&f=2%00", "got '2?'"},
        {"x=600&y=500&w=15", "w wants a whole number from 16 to 16384"},
        {"x=600&y=500&w=99999999999999999999", "got '9999999999999999...'"},
        {"x=600&y=500&blades=4", "blades wants a whole number from 5 to 16, or 0 for a round iris"},
        {"x=600&y=500&blades=17", "got '17'"},
        {"x=600&y=500&rotation=360.5", "rotation wants a number from -360 to 360"},
        {"x=600&y=500&roundness=1.01", "roundness wants a number from 0 to 1"},
        {"x=600&y=500&highlights=-1", "highlights wants a number from 0 to 12"},
        {"x=600&y=500&range=256", "range wants a number from 0 to 255"},
        {"x=600&y=500&front=2.5", "front wants a number from 0 to 2"},
        {"x=600&y=500&behind=-0.1", "behind wants a number from 0 to 2"},
        {"x=600&y=500&f=2&f=2", "parameter 'f' given more than once"},
        {"x=600&x=601&y=500", "parameter 'x' given more than once"},
        {"x=600&y=500&path=/etc/passwd", "unknown parameter 'path'"},
        {"x=600&y=500&mode=bogus", "mode is one of classic"},
        {"x=600&y=500&mode=Classic", "got 'Classic'"},
        {"x=600&y=500&f", "malformed query near 'f'"},
        {"x=600&&y=500", "malformed query near ''"},
        {"x=600&y=500&=2", "malformed query near '=2'"},
        {"x=600&y=5%zz0", "malformed query near 'y=5%zz0'"},
        {"x=600&y=50%0", "malformed query near 'y=50%0'"},
        {"x=600&y=500&F=2", "unknown parameter 'F'"},
    };
    for (const Malformed& c : cases) {
        const HttpAnswer a = get(t("/render", c.params));
        EXPECT_EQ(a.status, 400) << c.params;
        EXPECT_EQ(a.headers.count("content-type") ? a.headers.at("content-type") : "",
                  "application/json")
            << c.params;
        EXPECT_NE(a.body.find(c.reason), std::string::npos) << c.params << ": " << a.body;
        // The save checks the same way, before any render.
        EXPECT_EQ(zeb::test::request(*view, t("/save", c.params), "POST").status, 400) << c.params;
    }
    EXPECT_EQ(get(t("/photo", "w=abc")).status, 400);
    EXPECT_EQ(get(t("/depth", "w=100")).status, 400);
    EXPECT_EQ(get(t("/", "x=1")).status, 400);
    EXPECT_EQ(count(view->output(), "render ("), 0);
    expectNothingWritten();
    expectAlive();
}

TEST_F(ViewServerTest, BoundsTheSizeOfARequest) {
    const std::string huge(100000, '1');
    const HttpAnswer longValue = get(t("/render", "x=600&y=500&f=" + huge));
    EXPECT_EQ(longValue.status, 414);
    EXPECT_NE(longValue.body.find("\"error\""), std::string::npos);
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "&p" + std::to_string(i) + "=1";
    EXPECT_EQ(get(t("/render", "x=600&y=500" + many)).status, 414);
    // A value just short of the limit of the request line is refused by its parameter's rule.
    const HttpAnswer longNumber = get(t("/render", "x=600&y=500&f=" + std::string(4000, '1')));
    EXPECT_EQ(longNumber.status, 400);
    EXPECT_NE(longNumber.body.find("f wants a number"), std::string::npos);
    // A header beyond the header limit, and a body: no route takes one.
    EXPECT_GE(get(t("/info"), "X-Padding: " + huge + "\r\n").status, 400);
    const std::string body(1 << 20, 'x');
    const HttpAnswer posted = zeb::test::sendRaw(
        view->port(), "POST " + t("/save", "x=600&y=500") + " HTTP/1.1\r\nHost: " + view->host() +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(posted.status, 413);
    // Garbage in place of a request.
    EXPECT_EQ(
        zeb::test::sendRaw(view->port(), "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n")
            .status,
        0);
    expectNothingWritten();
    expectAlive();
}

// Fifty renders at once: one runs, the latest waiting one follows it, and every other is
// answered at once as superseded. Nothing queues, nothing crashes.
TEST_F(ViewServerTest, FiftyConcurrentRendersAreCoalesced) {
    std::vector<std::future<HttpAnswer>> answers;
    for (int i = 0; i < 50; ++i) {
        answers.push_back(std::async(std::launch::async, [this, i] {
            return get(t("/render", "x=" + std::to_string(20 * i) + "&y=" + std::to_string(10 * i) +
                                        "&f=1.4"));
        }));
    }
    int rendered = 0;
    int superseded = 0;
    for (auto& a : answers) {
        const HttpAnswer answer = a.get();
        if (answer.status == 200) {
            EXPECT_TRUE(isJpeg(answer.body));
            ++rendered;
        } else {
            EXPECT_EQ(answer.status, 409) << answer.body;
            EXPECT_NE(answer.body.find("superseded"), std::string::npos);
            ++superseded;
        }
    }
    EXPECT_GE(rendered, 1);
    EXPECT_EQ(rendered + superseded, 50);
    // One line per render made: the superseded ones cost nothing.
    EXPECT_EQ(count(view->output(), "render ("), rendered) << view->output();
    expectNothingWritten();
    expectAlive();
}

// Saves go beside the photograph under new names; a file already there is never replaced.
TEST_F(ViewServerTest, SavesUnderNewNamesOnly) {
    { std::ofstream(folder.file("aloe_refocus.jpg")) << "an earlier save"; }
    const std::string photo = readFile(folder.file("aloe.jpg"));
    for (const char* expected : {"aloe_refocus_2.jpg", "aloe_refocus_3.jpg"}) {
        const HttpAnswer a = zeb::test::request(*view, t("/save", "x=600&y=500&f=2.8"), "POST");
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_NE(a.body.find(std::string("\"file\":\"") + expected +
                              "\",\"width\":1282,\"height\":1110"),
                  std::string::npos)
            << a.body;
        EXPECT_TRUE(isJpeg(readFile(folder.file(expected))));
    }
    EXPECT_EQ(readFile(folder.file("aloe_refocus.jpg")), "an earlier save");
    EXPECT_EQ(readFile(folder.file("aloe.jpg")), photo);
    EXPECT_EQ(folder.files(),
              (std::vector<std::string>{"aloe.jpg", "aloe_refocus.jpg", "aloe_refocus_2.jpg",
                                        "aloe_refocus_3.jpg"}));
    // A save is a POST: a link or an image of another page cannot make one.
    EXPECT_EQ(get(t("/save", "x=600&y=500")).status, 404);
    // The download sends the same picture and writes nothing.
    const HttpAnswer download = get(t("/download", "x=600&y=500&f=2.8"));
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.headers.at("content-disposition"),
              "attachment; filename=\"aloe_refocus.jpg\"");
    EXPECT_EQ(download.body, readFile(folder.file("aloe_refocus_2.jpg")));
    EXPECT_EQ(folder.files().size(), 4u);
}

TEST_F(ViewServerTest, BoundsTheRateOfRequests) {
    int refused = 0;
    std::string retryAfter;
    for (int i = 0; i < 400 && refused == 0; ++i) {
        const HttpAnswer a = get(t("/info"));
        if (a.status == 429) {
            ++refused;
            retryAfter = a.headers.count("retry-after") ? a.headers.at("retry-after") : "";
        } else {
            ASSERT_EQ(a.status, 200);
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(retryAfter, "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    expectAlive();
}

// --port: the viewer listens there, and a second one on the same port says why it cannot.
TEST_F(ViewServerTest, ListensOnTheGivenPortAndFailsOnOneInUse) {
    const std::string port = std::to_string(view->port());
    ViewProcess second({folder.file("aloe.jpg"), "--depth", dataFile("aloeGT.png"), "--device",
                        "cpu", "--port", port});
    EXPECT_FALSE(second.started());
    EXPECT_EQ(second.stop(0), 1);
    EXPECT_NE(second.output().find("cannot listen on 127.0.0.1:" + port + " (in use?)"),
              std::string::npos)
        << second.output();
    view.reset();
    ViewProcess again({folder.file("aloe.jpg"), "--depth", dataFile("aloeGT.png"), "--device",
                       "cpu", "--port", port});
    ASSERT_TRUE(again.started()) << again.output();
    EXPECT_EQ(again.port(), std::stoi(port));
    EXPECT_EQ(zeb::test::request(again, "/info?t=" + again.token()).status, 200);
}

struct Stop {
    int signal;  // 0: standard input closes
    const char* line;
};

TEST_F(ViewServerTest, StopsCleanlyOnSignalsAndEndOfInput) {
    view.reset();
    for (const Stop s :
         {Stop{SIGINT, "stopping (Interrupt)"}, Stop{SIGTERM, "stopping (Terminated)"},
          Stop{0, "stopping (standard input closed)"}}) {
        ViewProcess v(
            {folder.file("aloe.jpg"), "--depth", dataFile("aloeGT.png"), "--device", "cpu"});
        ASSERT_TRUE(v.started()) << v.output();
        const int port = v.port();
        EXPECT_EQ(zeb::test::request(v, "/info?t=" + v.token()).status, 200);
        EXPECT_EQ(v.stop(s.signal), 0) << v.output();
        EXPECT_NE(v.output().find(std::string(s.line) + "\nstopped\n"), std::string::npos)
            << v.output();
        EXPECT_EQ(zeb::test::sendRaw(port, "GET / HTTP/1.0\r\n\r\n").status, 0);
    }
}

}  // namespace
