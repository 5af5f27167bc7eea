"""web_test.py: the browser build in headless chromium, served from 127.0.0.1: the page, the
frame loop at display refresh, the end by a key press, the failure without WebGL, ?frames=N, and
frame N on the canvas against the same frame drawn natively by offscreen Mesa.

Environment: LUMEVRA_WEB_PAGE, the folder holding the page's three files; LUMEVRA_MESA_FRAME,
the native tool that draws frame N; LUMEVRA_CHROMIUM, a chromium other than the one on PATH."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import PAGE_FILES, Chromium, PageServer  # noqa: E402
import pictures  # noqa: E402

CAPTION = "Lumevra (https://lumevra.example.org)"
PAGE = os.environ.get("LUMEVRA_WEB_PAGE", "build-web")
MESA_FRAME = os.environ.get("LUMEVRA_MESA_FRAME", "")
LARGEST_PAGE = 256 * 1024

# Bars of 30 CSS pixels above and below a 640 x 480 display: the canvas shows one canvas pixel
# per screen pixel, with the button and the line of text in the bars.
DISPLAY_VIEWPORT = (640, 540)
DISPLAY_BOX = [0, 30, 640, 480]

TITLE_AND_ELEMENTS = """({
  title: document.title,
  canvases: [...document.querySelectorAll('canvas')].map(c => [c.width, c.height]),
  background: getComputedStyle(document.body).backgroundColor,
  button: document.querySelector('button').textContent,
})"""


class PageTestCase(unittest.TestCase):
    browser_flags = ()

    @classmethod
    def setUpClass(cls):
        cls.server = PageServer(PAGE)
        cls.browser = None
        try:
            cls.browser = Chromium(cls.browser_flags)
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        cls.server.close()

    def open(self, query="", viewport=DISPLAY_VIEWPORT):
        page = self.browser.open_page(self.server.url + "index.html" + query, *viewport)
        self.addCleanup(page.close)
        return page

    def lines(self, page):
        return page.evaluate("document.getElementById('lines').textContent").splitlines()

    def assert_clean(self, page):
        """Nothing logged as an error, nothing thrown, nothing fetched but the page's own files."""
        self.assertEqual(page.errors, [])
        own = {self.server.url + name for name in PAGE_FILES}
        self.assertEqual([url for url in page.requests if url.split("?")[0] not in own], [])

    def assert_running(self, page):
        start = page.evaluate("lumevra.frame")
        page.wait_until("lumevra.frame >= %d" % (start + 10))
        self.assertIsNone(page.evaluate("lumevra.status"))


class NormalRun(PageTestCase):
    def test_page_is_the_projects_own_and_small(self):
        page = self.open()
        self.assertEqual(page.evaluate(TITLE_AND_ELEMENTS), {
            "title": CAPTION, "canvases": [[640, 480]], "background": "rgb(0, 0, 0)",
            "button": "Full screen"})
        size = sum(os.path.getsize(os.path.join(PAGE, name)) for name in PAGE_FILES)
        self.assertLessEqual(size, LARGEST_PAGE)
        self.assert_running(page)
        self.assertEqual(self.lines(page), [])
        self.assert_clean(page)
        self.assertEqual(sorted({path.split("?")[0] for path in self.server.requested}),
                         sorted("/" + name for name in PAGE_FILES))

    def test_display_is_as_large_as_the_window_allows_at_4_to_3(self):
        cases = [  # viewport -> canvas box (x, y, width, height)
            ((640, 540), [0, 30, 640, 480]),
            ((1000, 500), [1000 / 6, 0, 2000 / 3, 500]),
            ((400, 700), [0, 200, 400, 300]),
            ((1280, 960), [0, 0, 1280, 960]),
        ]
        page = self.open()
        for viewport, box in cases:
            with self.subTest(viewport=viewport):
                page.resize(*viewport)
                for got, expected in zip(page.element_box("canvas"), box):
                    self.assertAlmostEqual(got, expected, delta=0.5)

    def test_frames_follow_the_display_refresh(self):
        page = self.open()
        page.wait_until("lumevra.frame > 0")
        # The page's frames counted against the browser's own animation frames, side by side.
        measured = page.evaluate("""new Promise(done => {
          const first = lumevra.frame, start = performance.now();
          let refreshes = 0;
          const tick = () => {
            if (++refreshes < 120) return requestAnimationFrame(tick);
            done({frames: lumevra.frame - first, refreshes,
                  fps: 1000 * refreshes / (performance.now() - start)});
          };
          requestAnimationFrame(tick);
        })""")
        print("frames %(frames)d in %(refreshes)d display refreshes, %(fps).1f a second"
              % measured)
        self.assertAlmostEqual(measured["frames"], measured["refreshes"], delta=1)
        self.assertIsNone(page.evaluate("lumevra.status"))
        self.assert_clean(page)

    def test_any_key_press_ends_the_demo_with_status_0(self):
        keys = [("a", "KeyA", 65, "a"), ("Escape", "Escape", 27, ""), ("Shift", "ShiftLeft", 16, ""),
                (" ", "Space", 32, " ")]
        for key in keys:
            with self.subTest(key=key[0]):
                page = self.open()
                page.wait_until("lumevra.frame > 5")
                page.press_key(*key)
                page.wait_until("lumevra.status !== null")
                self.assertEqual(page.evaluate("lumevra.status"), 0)
                last = page.evaluate("lumevra.frame")
                time.sleep(0.3)
                self.assertEqual(page.evaluate("lumevra.frame"), last, "drawing went on")
                self.assertEqual(self.lines(page), ["The demo ended with exit status 0."])
                self.assert_clean(page)

    def test_pointer_and_the_full_screen_button_do_not_end_it(self):
        page = self.open()
        page.wait_until("lumevra.frame > 5")
        page.click(320, 270)
        x, y, width, height = page.element_box("button")
        page.click(x + width / 2, y + height / 2)
        page.wait_until("document.fullscreenElement === document.getElementById('display')")
        self.assert_running(page)
        self.assert_clean(page)

    def test_a_query_that_is_not_a_frame_count_is_ignored_with_a_line(self):
        queries = ["frames=0", "frames=-3", "frames=abc", "frames=1.5", "frames=",
                   "frames=2147483648", "frames=7&frames=8", "speed=2", "%3Cb%3E"]
        for query in queries:
            with self.subTest(query=query):
                page = self.open("?" + query)
                self.assert_running(page)
                lines = self.lines(page)
                self.assertEqual(len(lines), 1)
                self.assertTrue(lines[0].startswith('Ignored "?%s"' % query), lines[0])
                self.assert_clean(page)


class FrameComparison(PageTestCase):
    def test_frame_n_on_the_canvas_equals_the_native_frame_n(self):
        self.assertTrue(MESA_FRAME, "LUMEVRA_MESA_FRAME names no native frame tool")
        for frames in (1, 100, 1000):
            with self.subTest(frames=frames):
                page = self.open("?frames=%d" % frames)
                page.wait_until("lumevra.frame === %d" % frames, timeout=60)
                time.sleep(0.3)
                self.assertEqual(page.evaluate("lumevra.frame"), frames, "drawing went on")
                self.assertIsNone(page.evaluate("lumevra.status"))
                self.assertEqual(self.lines(page), ["Stopped after frame %d." % frames])
                self.assert_clean(page)

                self.assertEqual(page.element_box("canvas"), DISPLAY_BOX)
                shown = pictures.read_png(page.screenshot(*DISPLAY_BOX))
                with tempfile.TemporaryDirectory() as folder:
                    native_file = os.path.join(folder, "native.ppm")
                    subprocess.run([MESA_FRAME, str(frames), native_file], check=True)
                    native = pictures.read_ppm(native_file)
                differences = pictures.channel_differences(shown, native)
                print("frame %d: mean and largest difference per channel (r, g, b): %s"
                      % (frames, ", ".join("%.3f/%d" % d for d in differences)))
                for mean, largest in differences:
                    self.assertLessEqual(mean, 1.0)
                    self.assertLessEqual(largest, 4)


class WithoutWebGL(PageTestCase):
    browser_flags = ("--disable-webgl", "--disable-webgl2")

    def test_the_page_shows_the_native_failure_message_and_status_1(self):
        page = self.open()
        page.wait_until("lumevra.status !== null")
        self.assertEqual(page.evaluate("lumevra.status"), 1)
        self.assertEqual(page.evaluate("lumevra.frame"), 0)
        self.assertEqual(self.lines(page), [
            "Impossible de cr\u00e9er une fenetre : this browser gives the page no WebGL",
            "The demo ended with exit status 1."])
        self.assertEqual(page.errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
