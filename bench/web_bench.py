"""web_bench.py: the browser build in headless chromium for a few seconds, started on load
(?autoplay): frames a second, main-thread milliseconds a frame (the frame callback itself, timed
in the page with performance.now(), and all of the page's main-thread work, the browser's own
included, from the DevTools protocol's Performance metrics), and the size of the page's files,
the single file included. Usage: bench/web_bench.py BUILD_WEB_DIR [SECONDS]
Pin it with taskset (taskset -c 0,1 ...): chromium inherits the cores."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import PAGE_FILES, Chromium, PageServer  # noqa: E402


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder, seconds = sys.argv[1], float(sys.argv[2]) if len(sys.argv) == 3 else 5.0
    server = PageServer(folder)
    browser = None
    try:
        browser = Chromium()
        page = browser.open_page(server.url + "index.html?autoplay")
        page.call("Performance.enable")
        page.wait_until("lumevra.frame > 60")  # start-up and the first frames are left out
        # emscripten's runtime calls each frame through its main loop's runIter: MainLoop from
        # emscripten 3.1.6x on (Debian 13), Browser.mainLoop before (Debian 12).
        page.evaluate("""(() => {
          const loop = typeof MainLoop !== 'undefined' ? MainLoop : Browser.mainLoop;
          const runIter = loop.runIter;
          window.frameMilliseconds = 0;
          loop.runIter = function (...args) {
            const start = performance.now();
            runIter.apply(this, args);
            window.frameMilliseconds += performance.now() - start;
          };
        })()""")

        def sample():
            metrics = {m["name"]: m["value"] for m in page.call("Performance.getMetrics")["metrics"]}
            return (page.evaluate("[lumevra.frame, frameMilliseconds]"), time.monotonic(),
                    metrics["TaskDuration"])

        (frames0, callback0), start, tasks0 = sample()
        time.sleep(seconds)
        (frames1, callback1), end, tasks1 = sample()
        frames = frames1 - frames0
        print("%-28s %8s %18s %18s" % ("page", "fps", "frame callback ms", "main thread ms"))
        print("%-28s %8.1f %18.2f %18.2f" % (
            "lumevra in headless chromium", frames / (end - start),
            (callback1 - callback0) / frames, 1000 * (tasks1 - tasks0) / frames))
    finally:
        if browser:
            browser.close()
        server.close()
    for name in PAGE_FILES:
        print("%-14s %8d bytes" % (name, os.path.getsize(os.path.join(folder, name))))


if __name__ == "__main__":
    main()
