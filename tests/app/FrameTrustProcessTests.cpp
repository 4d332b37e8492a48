// The real application on a note page of the service's fixture, clicked as a
// person clicks: a link inside a frame of the note stays in that frame, the
// page's own link of the same kind is followed in the main view, and a text
// prompt of the page leaves no critical in the log.
#include "tests/app/PrivateNetworkSuite.h"

namespace mrf::apptest {
namespace {

using namespace std::chrono_literals;

using FrameTrust = PrivateNetworkTest;

const std::string kNote = "https://www.xiaohongshu.com/explore/0123456789abcdef01234567";
const std::string kFromFrame = "/explore/aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kFromPage = "/explore/bbbbbbbbbbbbbbbbbbbbbbbb";

TEST_F(FrameTrust, AFramesLinkStaysInTheFrameThePagesOwnLinkIsFollowed) {
  // The left half is the page's own "http" link to one note, the right half a
  // frame made of a link to another; the page asks for a text when it loads.
  const std::string frameLink = "<a href='http://www.xiaohongshu.com" + kFromFrame +
                                "' style='display:block;width:100vw;height:100vh;background:#48c'>框</a>";
  server().serve("www.xiaohongshu.com", "/explore/0123456789abcdef01234567",
                 test::HttpResponse::html(
                     "<!doctype html><meta charset=utf-8><body style='margin:0;display:flex'>"
                     "<a href='http://www.xiaohongshu.com" +
                     kFromPage +
                     "' style='display:block;width:50vw;height:100vh;background:#c44'>页</a>"
                     "<iframe style='width:50vw;height:100vh;border:0' srcdoc=\"<body style='margin:0'>" +
                     frameLink + "\"></iframe><script>window.answer = prompt('名字', 'x');</script>"));
  for (const std::string& path : {kFromFrame, kFromPage})
    server().serve("www.xiaohongshu.com", path, test::HttpResponse::html("<!doctype html><p>note</p>"));

  AppProcess app;
  ASSERT_TRUE(app.showPage(kNote)) << app.log();
  const std::string id = app.window();
  pause(1500ms);
  const auto [width, height] = windowSize(id);

  // Into the frame: nothing leaves it, the main view stays on the note.
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(width * 3 / 4), std::to_string(height * 3 / 5),
       "click", "1"});
  pause(1500ms);
  // The page's own link: upgraded to https and loaded in the main view.
  run({"/usr/bin/xdotool", "mousemove", "--window", id, std::to_string(width / 4), std::to_string(height * 3 / 5),
       "click", "1"});
  ASSERT_TRUE(waitFor(
      [&] {
        return app.log().find("Marrowfinch page loaded: https://www.xiaohongshu.com" + kFromPage + "\n") !=
               std::string::npos;
      },
      30s))
      << app.log();
  EXPECT_EQ(server().requestCount(kFromFrame), 0u);
  EXPECT_EQ(app.log().find(kFromFrame), std::string::npos) << app.log();
  EXPECT_EQ(server().requestCount(kFromPage), 1u);

  app.endCleanly();
}

}  // namespace
}  // namespace mrf::apptest
