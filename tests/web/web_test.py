"""web_test.py: the browser build in headless chromium, served from 127.0.0.1 and opened from
disk: the warning and the Start button before the first frame, the warning's rate for the display
at headless chromium's 60 frames a second, at others and on an X display at 144 Hz, and its
stated figures where the display cannot be timed, ?autoplay and ?frames=N with and without a
request for reduced motion, the frame loop at display refresh, the end by a key press, the
screen kept on while the picture moves in a visible tab and a refusal of it kept quiet, the page
in one file, every failure in words, axe-core's accessibility rules, and frame N on the canvas
against the same frame drawn natively by offscreen Mesa.

Environment: LUMEVRA_WEB_PAGE, the folder holding the page's files (app/page_files.txt);
LUMEVRA_MESA_FRAME, the native tool that draws frame N, in the test build's tests/web folder,
where the build also installs axe-core (axe/node_modules/axe-core/axe.min.js; LUMEVRA_AXE_CORE
names another copy); LUMEVRA_CHROMIUM, a chromium other than the one on PATH."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
from browser import SERVED_FILES, SINGLE_FILE, Chromium, PageServer  # noqa: E402
import pictures  # noqa: E402
import warning_text  # noqa: E402
from xorg_display import XorgDisplay  # noqa: E402

CAPTION = "Lumevra (https://lumevra.example.org)"
PAGE = os.path.abspath(os.environ.get("LUMEVRA_WEB_PAGE", "build-web"))
MESA_FRAME = os.environ.get("LUMEVRA_MESA_FRAME", "")
AXE_CORE = os.environ.get("LUMEVRA_AXE_CORE") or os.path.join(
    os.path.dirname(MESA_FRAME), "axe", "node_modules", "axe-core", "axe.min.js")
LARGEST_PAGE = 256 * 1024
LARGEST_SINGLE_FILE = 320 * 1024

# The program's own warning, word for word as README, the manual page and the AppStream
# metainfo give it (read from the metainfo, where it is data), with the rates of common displays:
# the page shows it until it has timed the display, and where it cannot.
WARNING = warning_text.normalised(warning_text.from_metainfo(SOURCE_DIR))
# Once it has, the page gives that display's rate and the colour cycles a second at the centre,
# where a channel's phase, pi * t * f with t = 63 * 63 / 4096, moves on by 0.062 of a cycle as f
# grows by 0.128 a frame.
CYCLES_PER_FRAME = 0.128 * 63 * 63 / 4096 / 2
DISPLAY_WARNING = ("Warning: the picture flashes. At the centre each colour channel runs through "
                   "0.062 of a cycle per frame: at this display's {rate} frames per second, about "
                   "{cycles} colour cycles per second. Flashing like this can trigger seizures in "
                   "people with photosensitive epilepsy.")
DISPLAY_WARNING_SHOWN = re.compile(re.escape(DISPLAY_WARNING).replace(
    r"\{rate\}", r"(\d+)").replace(r"\{cycles\}", r"(\d+\.\d)"))
WARNING_TEXT = "document.getElementById('warning').querySelector('p').textContent"
CANVAS_TEXT = ("An animated pattern: bands of colour keep rising at the centre and flowing "
               "outward, mirror-symmetric about both centre lines")
REDUCED_MOTION_LINE = ("Waiting for Start, although the address asks to start on load: this "
                       "browser asks for reduced motion.")

# Keys as the DevTools protocol types them: key, code, key code, text.
ENTER = ("Enter", "Enter", 13, "\r")
SPACE = (" ", "Space", 32, " ")
TAB = ("Tab", "Tab", 9, "")
KEY_A = ("a", "KeyA", 65, "a")

# Bars of 30 CSS pixels above and below a 640 x 480 display: the canvas shows one canvas pixel
# per screen pixel, with the button and the line of text in the bars.
DISPLAY_VIEWPORT = (640, 540)
DISPLAY_BOX = [0, 30, 640, 480]

TITLE_AND_ELEMENTS = """({
  title: document.title,
  canvases: [...document.querySelectorAll('canvas')].map(c => [c.width, c.height]),
  background: getComputedStyle(document.body).backgroundColor,
  buttons: [...document.querySelectorAll('button')].map(b => b.textContent),
})"""


class PageTestCase(unittest.TestCase):
    browser_flags = ()
    display_rate = 60  # headless chromium's animation frames a second

    @classmethod
    def setUpClass(cls):
        cls.server = PageServer(PAGE)
        cls.browser = None
        try:
            cls.browser = cls.start_browser()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        cls.server.close()

    @classmethod
    def start_browser(cls):
        return Chromium(cls.browser_flags)

    # Most cases are about the running demo, which ?autoplay starts on load.
    def open(self, query="?autoplay", viewport=DISPLAY_VIEWPORT, reduced_motion=None):
        page = self.browser.open_page(self.address(query), *viewport,
                                      reduced_motion=reduced_motion)
        self.addCleanup(page.close)
        return page

    def address(self, query):
        return self.server.url + "index.html" + query

    def pages(self, query=""):
        """The served page and the single file opened from disk."""
        return [self.server.url + "index.html" + query,
                "file://" + urllib.parse.quote(os.path.join(PAGE, SINGLE_FILE)) + query]

    def own_files(self):
        return {self.server.url + name for name in SERVED_FILES}

    def lines(self, page):
        return page.evaluate("document.getElementById('lines').textContent").splitlines()

    def assert_clean(self, page):
        """Nothing logged as an error, nothing thrown, nothing fetched but the page's own files."""
        self.assertEqual(page.errors, [])
        own = self.own_files()
        self.assertEqual([url for url in page.requests
                          if url.split("?")[0] not in own and not url.startswith("data:")], [])

    def assert_running(self, page):
        start = page.evaluate("lumevra.frame")
        page.wait_until("lumevra.frame >= %d" % (start + 10))
        self.assertIsNone(page.evaluate("lumevra.status"))

    def assert_waiting_for_start(self, page):
        """The warning, with this display's rate once the page has timed it, and Start are shown
        and no frame is drawn, a while after the load."""
        time.sleep(0.5)
        self.assertEqual(page.evaluate("""[lumevra.frame, lumevra.status,
          document.getElementById('warning').hidden, document.activeElement.id]"""),
          [0, None, False, "start"])
        self.assertAlmostEqual(self.shown_rate(page), self.display_rate,
                               delta=self.display_rate * 0.03)
        self.assertEqual(page.evaluate("[lumevra.frame, document.activeElement.id]"),
                         [0, "start"])

    def shown_rate(self, page):
        """The display's rate that the warning gives once the page has timed the display; the
        colour cycles a second it gives with it must follow from it."""
        page.wait_until("lumevra.frameInterval !== null")
        text = page.evaluate(WARNING_TEXT)
        shown = DISPLAY_WARNING_SHOWN.fullmatch(text)
        self.assertTrue(shown, text)
        rate, cycles = int(shown.group(1)), float(shown.group(2))
        # Both are rounded from the rate measured: the rate to a whole number, the cycles to 0.1.
        self.assertAlmostEqual(cycles, rate * CYCLES_PER_FRAME, delta=0.05 + CYCLES_PER_FRAME / 2)
        return rate

    def start_with(self, page, how, repeats=0):
        """Presses Start: a click on it or a key, Enter or Space, with the focus on it (held for
        `repeats` of the keyboard's auto-repeat)."""
        if how == "click":
            x, y, width, height = page.element_box("#start")
            page.click(x + width / 2, y + height / 2)
        else:
            page.press_key(*how, repeats=repeats)


class RunningDemoCases:
    """Cases that hold for the served page and for the single file opened from disk alike."""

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
        # Started on load, with no warning, the page never timed the display itself.
        self.assertEqual(page.evaluate("[lumevra.status, lumevra.frameInterval]"), [None, None])
        self.assert_clean(page)

    def test_any_key_press_ends_the_demo_with_status_0(self):
        keys = [KEY_A, ("Escape", "Escape", 27, ""), ("Shift", "ShiftLeft", 16, ""), SPACE, ENTER]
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


class NormalRun(RunningDemoCases, PageTestCase):
    def test_page_is_the_projects_own_and_small(self):
        page = self.open()
        self.assertEqual(page.evaluate(TITLE_AND_ELEMENTS), {
            "title": CAPTION, "canvases": [[640, 480]], "background": "rgb(0, 0, 0)",
            "buttons": ["Start", "Full screen"]})
        size = sum(os.path.getsize(os.path.join(PAGE, name)) for name in SERVED_FILES)
        print("the served page: %d bytes" % size)
        self.assertLessEqual(size, LARGEST_PAGE)
        self.assert_running(page)
        self.assertEqual(self.lines(page), [])
        self.assert_clean(page)
        self.assertEqual(sorted({path.split("?")[0] for path in self.server.requested}),
                         sorted("/" + name for name in SERVED_FILES))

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

    def test_pointer_and_the_full_screen_button_do_not_end_it(self):
        page = self.open()
        page.wait_until("lumevra.frame > 5")
        page.click(320, 270)
        x, y, width, height = page.element_box("#fullscreen")
        page.click(x + width / 2, y + height / 2)
        page.wait_until("document.fullscreenElement === document.getElementById('display')")
        self.assert_running(page)
        self.assert_clean(page)

    def test_a_query_the_page_does_not_know_is_ignored_with_a_line(self):
        # As typed in the address; the page shows the query as the browser gives it, which
        # escapes what an address cannot hold as it is, and only ever as text.
        queries = ["frames=0", "frames=-3", "frames=abc", "frames=1.5", "frames=",
                   "frames=2147483648", "frames=7&frames=8", "autoplay=1", "autoplay&frames=5",
                   "speed=2", "%3Cb%3E", '<img src=x onerror="lumevra.injected=1">']
        for query in queries:
            with self.subTest(query=query):
                page = self.open("?" + query)
                self.assert_waiting_for_start(page)
                shown = page.evaluate("location.search.slice(1)")
                self.assertEqual(self.lines(page), [
                    'Ignored "?%s": the page takes only autoplay, or frames=N with N a whole '
                    'number from 1 to 2147483647.' % shown])
                self.assertEqual(page.evaluate("""[document.querySelectorAll('img, b').length,
                                                    'injected' in lumevra]"""), [0, False])
                self.start_with(page, ENTER)
                self.assert_running(page)
                self.assert_clean(page)


class WarningFirst(PageTestCase):
    def test_the_warning_and_a_focused_start_button_come_before_the_first_frame(self):
        page = self.open("")
        time.sleep(1)
        self.assert_waiting_for_start(page)
        self.assertEqual(self.lines(page), [])
        self.assert_clean(page)

    def test_start_by_click_enter_or_space_and_that_key_does_not_end_it(self):
        # A key held long enough to repeat is still the one press that started the demo.
        for how, repeats in (("click", 0), (ENTER, 0), (SPACE, 0), (ENTER, 5), (SPACE, 5)):
            with self.subTest(start=how if how == "click" else how[1], repeats=repeats):
                page = self.open("")
                self.assert_waiting_for_start(page)
                self.start_with(page, how, repeats)
                page.wait_until("lumevra.frame > 0")
                self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))
                self.assert_running(page)
                self.assertEqual(self.lines(page), [])
                page.press_key(*KEY_A)
                page.wait_until("lumevra.status !== null")
                self.assertEqual(page.evaluate("lumevra.status"), 0)
                self.assertEqual(self.lines(page), ["The demo ended with exit status 0."])
                self.assert_clean(page)

    def test_both_buttons_are_reached_and_used_by_keyboard_alone(self):
        page = self.open("")
        self.assert_waiting_for_start(page)
        for key, shift, focused in ((TAB, False, "fullscreen"), (TAB, True, "start"),
                                    (TAB, False, "fullscreen")):
            page.press_key(*key, shift=shift)
            self.assertEqual(page.evaluate("document.activeElement.id"), focused)
        page.press_key(*ENTER)
        page.wait_until("document.fullscreenElement === document.getElementById('display')")
        # In full screen the warning and Start stay in sight, and the focus goes back to Start.
        self.assertEqual(page.evaluate("""[document.activeElement.id,
          document.getElementById('display').contains(document.getElementById('warning'))]"""),
          ["start", True])
        self.assertEqual(page.evaluate("lumevra.frame"), 0)
        page.press_key(*SPACE)
        self.assert_running(page)
        self.assert_clean(page)


def animation_frame_rate(page):
    """The browser's own rate of animation frames: from the median time between 60 of them, the
    fastest of three such runs, as a browser busy for a while skips frames."""
    times = page.evaluate("""new Promise(done => {
      const runs = [[]];
      const tick = (time) => {
        runs[runs.length - 1].push(time);
        if (runs[runs.length - 1].length > 60) {
          if (runs.length === 3) return done(runs);
          runs.push([]);
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    })""")
    medians = []
    for run in times:
        intervals = sorted(later - earlier for earlier, later in zip(run, run[1:]))
        medians.append(intervals[len(intervals) // 2])
    return 1000 / min(medians)


# Animation frames whose times advance by each of INTERVALS in turn (milliseconds, the last one
# for good), in place of the browser's, each as soon as the page has asked for it.
STAGED_FRAMES = """window.requestAnimationFrame = (() => {
  const intervals = %s;
  let time = 1000, frames = 0;
  const waiting = [], channel = new MessageChannel();
  channel.port1.onmessage = () => {
    time += intervals[Math.min(frames++, intervals.length - 1)];
    waiting.shift()(time);
  };
  return (callback) => { waiting.push(callback); channel.port2.postMessage(null); };
})();"""


class DisplayRate(PageTestCase):
    def test_the_warning_gives_the_rate_the_browser_draws_at(self):
        for address in self.pages():
            with self.subTest(page=address.rsplit("/", 1)[1]):
                page = self.browser.open_page(address)
                self.addCleanup(page.close)
                shown = self.shown_rate(page)
                actual = animation_frame_rate(page)
                print("the warning gives %d frames a second; the browser's: %.1f" % (shown, actual))
                self.assertAlmostEqual(shown, actual, delta=actual * 0.03)
                self.assertEqual(page.evaluate("[lumevra.frame, lumevra.status]"), [0, None])
                self.start_with(page, ENTER)
                self.assert_running(page)
                self.assertEqual(page.errors, [])

    def test_rates_of_displays_and_the_cycles_given_for_them(self):
        common = [  # intervals -> the rate shown, the cycles shown
            ([1000 / 60], "60", "3.7"),
            ([1000 / 144], "144", "8.9"),
            ([1000 / 240], "240", "14.9"),
            ([1000 / 30], "30", "1.9"),
            ([1000 / 20], "20", "1.2"),
            ([1], "1000", "62.0"),
            # A slow first frame, and every tenth frame dropped.
            ([300] + ([1000 / 144] * 9 + [2000 / 144]) * 10, "144", "8.9"),
            # A clock of 0.1 ms steps, 59.94 frames a second.
            ([16.7, 16.7, 16.6] * 20 + [16.7], "60", "3.7"),
            # A browser busy at first, or from a while on, skipping every other frame.
            ([1000 / 30] * 16 + [1000 / 60], "60", "3.7"),
            ([1000 / 60] * 31 + [1000 / 30], "60", "3.7"),
        ]
        for intervals, rate, cycles in common:
            with self.subTest(intervals=intervals[:2]):
                page = self.browser.open_page(self.address(""),
                                              before_page=STAGED_FRAMES % intervals)
                self.addCleanup(page.close)
                page.wait_until("lumevra.frameInterval !== null")
                self.assertEqual(page.evaluate(WARNING_TEXT),
                                 DISPLAY_WARNING.format(rate=rate, cycles=cycles))

    def test_where_the_display_cannot_be_timed_the_warning_gives_the_stated_figures(self):
        rates_no_display_has = [[500], [1000 / 19], [0.9]]
        for address in self.pages():
            for intervals in rates_no_display_has:
                with self.subTest(page=address.rsplit("/", 1)[1], intervals=intervals):
                    page = self.browser.open_page(address, before_page=STAGED_FRAMES % intervals)
                    self.addCleanup(page.close)
                    page.wait_until("lumevra.frameInterval !== null", timeout=30)
                    self.assertEqual(page.evaluate(WARNING_TEXT), WARNING)
            with self.subTest(page=address.rsplit("/", 1)[1], animation_frames=None):
                page = self.browser.open_page(
                    address, before_page="window.requestAnimationFrame = undefined")
                self.addCleanup(page.close)
                time.sleep(1)
                self.assertEqual(page.evaluate("[%s, lumevra.frameInterval]" % WARNING_TEXT),
                                 [WARNING, None])
                self.assertEqual(page.errors, [])

    def test_a_tab_opened_behind_another_gives_the_rate_once_shown(self):
        for address in self.pages():
            with self.subTest(page=address.rsplit("/", 1)[1]):
                page = self.browser.open_page(address, background=True)
                self.addCleanup(page.close)
                time.sleep(1)
                self.assertEqual(page.evaluate("""[document.visibilityState, %s,
                  lumevra.frameInterval]""" % WARNING_TEXT), ["hidden", WARNING, None])
                page.show()
                self.assertEqual(self.shown_rate(page), self.display_rate)
                self.assertEqual(page.evaluate("lumevra.frame"), 0)


class On144HzDisplay(PageTestCase):
    """chromium's window on an X display that Xorg's dummy driver refreshes 144 times a second.
    There chromium gives the page no WebGL: the page's warning is what is tested, not the demo."""
    display_rate = 144

    @classmethod
    def setUpClass(cls):
        cls.xorg = XorgDisplay(cls.display_rate)
        try:
            super().setUpClass()
        except BaseException:
            cls.xorg.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.xorg.close()

    @classmethod
    def start_browser(cls):
        return Chromium(cls.browser_flags, x_display=cls.xorg.name)

    def test_the_warning_gives_the_rate_of_a_144_hz_display(self):
        page = self.open("")
        self.assert_waiting_for_start(page)
        shown = self.shown_rate(page)
        actual = animation_frame_rate(page)
        print("the warning gives %d frames a second; the browser's: %.1f" % (shown, actual))
        self.assertAlmostEqual(shown, actual, delta=actual * 0.03)
        self.assert_clean(page)


class ReducedMotion(PageTestCase):
    def test_autoplay_and_frames_wait_for_start_and_say_why(self):
        for query in ("?autoplay", "?frames=30"):
            with self.subTest(query=query):
                page = self.open(query, reduced_motion=True)
                self.assert_waiting_for_start(page)
                self.assertEqual(self.lines(page), [REDUCED_MOTION_LINE])
                self.start_with(page, ENTER)
                self.assert_running(page)
                self.assert_clean(page)
        # ?frames=N still stops after frame N once started.
        page.wait_until("lumevra.frame === 30")
        self.assertEqual(self.lines(page), [REDUCED_MOTION_LINE, "Stopped after frame 30."])

    def test_without_it_autoplay_and_frames_start_on_load(self):
        for query in ("?autoplay", "?frames=30"):
            with self.subTest(query=query):
                page = self.open(query, reduced_motion=False)
                page.wait_until("lumevra.frame > 0")
                self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))
                self.assertNotIn(REDUCED_MOTION_LINE, self.lines(page))
                self.assert_clean(page)


# navigator.wakeLock.request as the browser gives it, each request counted and each lock it
# gives kept, so that a test sees the real locks the page holds and when they are let go; each
# lock reaches the page the given milliseconds late, as from a slow browser.
RECORDED_SCREEN_LOCKS = """(() => {
  const wakeLock = navigator.wakeLock, request = wakeLock.request.bind(wakeLock);
  const late = (lock) => new Promise((done) => setTimeout(() => done(lock), %d));
  window.screenLocks = {asked: 0, refused: 0, given: []};
  wakeLock.request = (type) => {
    screenLocks.asked++;
    return request(type).then(late).then((lock) => { screenLocks.given.push(lock); return lock; },
                                          (error) => { screenLocks.refused++; throw error; });
  };
})()"""
SCREEN_LOCKS = """({asked: screenLocks.asked, refused: screenLocks.refused,
                  given: screenLocks.given.length,
                  held: screenLocks.given.filter((lock) => !lock.released).length})"""


class ScreenWakeLock(PageTestCase):
    """The screen kept on by the browser's screen wake lock while the picture moves in a visible
    tab. Headless chromium gives the lock unless its permission is refused (or left to a prompt
    that no one answers), on the served page and on the single file opened from disk alike, and
    lets it go by itself when another tab is opened in front."""

    def set_permission(self, setting):
        self.browser.call("Browser.setPermission", {
            "permission": {"name": "screen-wake-lock"}, "setting": setting})

    def open_recorded(self, address, late=0):
        page = self.browser.open_page(address, *DISPLAY_VIEWPORT,
                                      before_page=RECORDED_SCREEN_LOCKS % late)
        self.addCleanup(page.close)
        return page

    def assert_locks(self, page, asked, held, refused=0):
        """Once the page holds `held` locks, that stays so for a while, with `asked` requests in
        all, `refused` of them refused and the others given."""
        page.wait_until("%s.held === %d" % (SCREEN_LOCKS, held), timeout=5)
        time.sleep(0.3)
        self.assertEqual(page.evaluate(SCREEN_LOCKS), {
            "asked": asked, "refused": refused, "given": asked - refused, "held": held})

    def running_with_a_lock(self):
        """The page started on load with the permission granted, its one lock held."""
        self.set_permission("granted")
        page = self.open_recorded(self.address("?autoplay"))
        self.assert_running(page)
        self.assert_locks(page, asked=1, held=1)
        return page

    def hide_and_show(self, page):
        page.hide()
        page.wait_until("document.hidden")
        page.show()
        page.wait_until("!document.hidden")

    def test_held_while_the_picture_moves_in_a_visible_tab_let_go_when_hidden_or_ended(self):
        self.set_permission("granted")
        for address in self.pages():
            with self.subTest(page=address.rsplit("/", 1)[1]):
                page = self.open_recorded(address)
                self.assert_waiting_for_start(page)
                self.assert_locks(page, asked=0, held=0)
                self.start_with(page, ENTER)
                self.assert_running(page)
                self.assert_locks(page, asked=1, held=1)

                page.hide()
                page.wait_until("document.hidden")
                self.assert_locks(page, asked=1, held=0)
                page.show()
                page.wait_until("!document.hidden")
                self.assert_running(page)
                self.assert_locks(page, asked=2, held=1)

                page.press_key(*KEY_A)
                page.wait_until("lumevra.status === 0")
                self.assert_locks(page, asked=2, held=0)
                # Once the run has ended, the tab shown again asks for none.
                self.hide_and_show(page)
                self.assert_locks(page, asked=2, held=0)
                self.assertEqual(self.lines(page), ["The demo ended with exit status 0."])
                self.assertEqual(page.errors, [])

    def test_a_lock_let_go_while_the_picture_moves_is_asked_for_again(self):
        # As the browser may let it go for reasons of its own, with the tab in sight.
        page = self.running_with_a_lock()
        page.evaluate("screenLocks.given[0].release()")
        self.assert_locks(page, asked=2, held=1)
        self.assert_running(page)

    def test_let_go_when_the_animation_stops_after_frame_n(self):
        self.set_permission("granted")
        cases = [  # frames, how late each lock reaches the page -> the requests made
            (1, 0, 0),     # one frame never moves
            (30, 0, 1),
            (2, 1000, 1),  # the lock arrives after the stop
        ]
        for frames, late, asked in cases:
            with self.subTest(frames=frames, late=late):
                page = self.open_recorded(self.address("?frames=%d" % frames), late)
                page.wait_until("lumevra.frame === %d" % frames)
                time.sleep(late / 1000)
                self.assert_locks(page, asked=asked, held=0)
                self.hide_and_show(page)
                self.assert_locks(page, asked=asked, held=0)
                self.assertEqual(page.evaluate("[lumevra.frame, lumevra.status]"), [frames, None])
                self.assertEqual(self.lines(page), ["Stopped after frame %d." % frames])
                self.assert_clean(page)

    def test_let_go_when_the_run_fails(self):
        page = self.running_with_a_lock()
        page.evaluate("Module.frameDrawn = () => { throw new Error('a fault'); }, 0")
        page.wait_until("document.getElementById('lines').textContent !== ''")
        self.assert_locks(page, asked=1, held=0)
        self.assertEqual(self.lines(page), [
            "The demo could not run: a fault. Reload the page to try again."])

    def test_refused_or_missing_the_demo_runs_and_ends_as_before_and_says_nothing(self):
        cases = [  # the permission, a script run before the page -> the requests, refused
            ("denied", RECORDED_SCREEN_LOCKS % 0, 2),
            ("prompt", RECORDED_SCREEN_LOCKS % 0, 2),
            ("granted", "delete Navigator.prototype.wakeLock", None),
        ]
        for setting, before_page, refused in cases:
            with self.subTest(permission=setting, wake_lock=refused is not None):
                self.set_permission(setting)
                page = self.browser.open_page(self.address("?autoplay"), *DISPLAY_VIEWPORT,
                                              before_page=before_page)
                self.addCleanup(page.close)
                self.assert_running(page)
                self.hide_and_show(page)
                self.assert_running(page)
                if refused is None:
                    self.assertFalse(page.evaluate("'wakeLock' in navigator"))
                else:
                    self.assert_locks(page, asked=refused, held=0, refused=refused)
                self.assertEqual(self.lines(page), [])
                page.press_key(*KEY_A)
                page.wait_until("lumevra.status !== null")
                self.assertEqual(page.evaluate("lumevra.status"), 0)
                self.assertEqual(self.lines(page), ["The demo ended with exit status 0."])
                self.assert_clean(page)


class SingleFileFromDisk(RunningDemoCases, PageTestCase):
    """lumevra.html opened as a file:// address, with no server."""

    def address(self, query):
        return "file://" + urllib.parse.quote(os.path.join(PAGE, SINGLE_FILE)) + query

    def own_files(self):
        return {self.address("")}

    def test_the_single_file_is_small_and_loads_nothing_else(self):
        size = os.path.getsize(os.path.join(PAGE, SINGLE_FILE))
        print("%s: %d bytes" % (SINGLE_FILE, size))
        self.assertLessEqual(size, LARGEST_SINGLE_FILE)
        page = self.open("")
        self.assert_waiting_for_start(page)
        self.assertEqual(page.evaluate(TITLE_AND_ELEMENTS), {
            "title": CAPTION, "canvases": [[640, 480]], "background": "rgb(0, 0, 0)",
            "buttons": ["Start", "Full screen"]})
        self.assertEqual(page.evaluate("document.querySelectorAll('script[src]').length"), 0)
        self.start_with(page, "click")
        self.assert_running(page)
        self.assertEqual(self.lines(page), [])
        self.assert_clean(page)
        self.assertEqual(self.server.requested, [])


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


class PageFailures(PageTestCase):
    def test_the_three_file_page_from_disk_says_to_open_the_single_file_or_serve_it(self):
        # A folder whose name a shell would split, to see the command quote it.
        with tempfile.TemporaryDirectory() as parent:
            folder = os.path.join(parent, "the page's folder")
            shutil.copytree(PAGE, folder, ignore=shutil.ignore_patterns("cmake"))
            page = self.browser.open_page("file://" + urllib.parse.quote(folder) + "/index.html")
            self.addCleanup(page.close)
            page.wait_until("document.getElementById('lines').textContent !== ''")
            self.assertEqual(self.lines(page), [
                "This page was opened from disk, and a browser does not let such a page load "
                "lumevra.wasm beside it. Open lumevra.html in the same folder instead (the "
                "whole demo in one file), or serve this folder with the command python3 -m "
                "http.server -d '%s/the page'\\''s folder/' and open http://localhost:8000/."
                % parent])
            self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))
            self.assertEqual(page.evaluate("[lumevra.frame, lumevra.status]"), [0, None])

    def test_a_missing_or_damaged_program_file_is_named_with_what_to_do(self):
        with open(os.path.join(PAGE, "lumevra.wasm"), "rb") as wasm:
            program = wasm.read()
        cases = [  # file -> its content (None: missing), the line the page shows
            ("lumevra.wasm", None,
             "lumevra.wasm is missing: {url}lumevra.wasm answered 404 File not found. Put the "
             "lumevra.wasm of the same build beside lumevra.js and reload the page."),
            ("lumevra.wasm", program[:len(program) // 2],
             "lumevra.wasm is damaged: the %d bytes at {url}lumevra.wasm are not WebAssembly. "
             "Copy it again from the build and reload the page." % (len(program) // 2)),
            ("lumevra.wasm", b"<html>Not here</html>\n",
             "lumevra.wasm is damaged: the 22 bytes at {url}lumevra.wasm are not WebAssembly. "
             "Copy it again from the build and reload the page."),
            ("lumevra.wasm", b"\0asm\1\0\0\0",  # a module with nothing in it
             "lumevra.wasm does not belong to this lumevra.js: copy index.html, lumevra.js and "
             "lumevra.wasm together from one build and reload the page."),
            ("lumevra.js", None,
             "lumevra.js is missing: {url}lumevra.js could not be loaded. Put the lumevra.js of "
             "the same build beside index.html and reload the page."),
        ]
        for name, content, line in cases:
            with self.subTest(file=name, content=None if content is None else len(content)), \
                    tempfile.TemporaryDirectory() as folder:
                for served in SERVED_FILES:
                    shutil.copy(os.path.join(PAGE, served), folder)
                os.remove(os.path.join(folder, name))
                if content is not None:
                    with open(os.path.join(folder, name), "wb") as damaged:
                        damaged.write(content)
                server = PageServer(folder)
                try:
                    page = self.browser.open_page(server.url + "index.html")
                    self.addCleanup(page.close)
                    page.wait_until("document.getElementById('lines').textContent !== ''")
                    time.sleep(0.3)
                    self.assertEqual(self.lines(page), [line.format(url=server.url)])
                    self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))
                    self.assertEqual(page.evaluate("[lumevra.frame, lumevra.status]"),
                                     [0, None])
                finally:
                    server.close()


    def test_a_browser_without_webassembly_is_told_so(self):
        single_file = "file://" + urllib.parse.quote(os.path.join(PAGE, SINGLE_FILE))
        for address in (self.address(""), single_file):
            with self.subTest(page=address.rsplit("/", 1)[1]):
                page = self.browser.open_page(address, before_page="delete window.WebAssembly")
                self.addCleanup(page.close)
                page.wait_until("document.getElementById('lines').textContent !== ''")
                self.assertEqual(self.lines(page), [
                    "This browser cannot run WebAssembly, which the demo is made of: open the "
                    "page in a browser that can."])
                self.assertTrue(page.evaluate("document.getElementById('warning').hidden"))


class WithoutWebGL(PageTestCase):
    browser_flags = ("--disable-webgl", "--disable-webgl2")

    def test_the_page_shows_the_native_failure_message_what_to_try_and_status_1(self):
        page = self.open()
        page.wait_until("lumevra.status !== null")
        self.assertEqual(page.evaluate("lumevra.status"), 1)
        self.assertEqual(page.evaluate("lumevra.frame"), 0)
        self.assertEqual(self.lines(page), [
            "Impossible de cr\u00e9er une fenetre : this browser gives the page no WebGL",
            "The demo draws with WebGL, which this browser does not give the page: turn on "
            "graphics acceleration in its settings, or open the page in another browser.",
            "The demo ended with exit status 1."])
        self.assertEqual(page.errors, [])


class Accessibility(PageTestCase):
    def test_the_canvas_says_what_it_shows_and_the_page_its_language(self):
        page = self.open("")
        self.assertEqual(page.evaluate("document.documentElement.lang"), "en")
        tree = page.accessibility_tree()
        self.assertIn(("image", CANVAS_TEXT), tree)
        self.assertIn(("button", "Start"), tree)
        self.assertIn(("button", "Full screen"), tree)

    def test_axe_core_finds_no_violation_before_start_while_running_and_after_the_end(self):
        self.assertTrue(os.path.isfile(AXE_CORE), "axe-core is not at %s" % AXE_CORE)
        with open(AXE_CORE) as source:
            axe = source.read()
        single_file = "file://" + urllib.parse.quote(os.path.join(PAGE, SINGLE_FILE))
        for address in (self.address(""), single_file):
            page = self.browser.open_page(address, *DISPLAY_VIEWPORT)
            self.addCleanup(page.close)
            states = [
                ("before Start", lambda: None),
                ("running", lambda: (self.start_with(page, ENTER),
                                     page.wait_until("lumevra.frame > 10"))),
                ("after the end", lambda: (page.press_key(*KEY_A),
                                           page.wait_until("lumevra.status === 0"))),
            ]
            for state, reach in states:
                with self.subTest(page=address.rsplit("/", 1)[1], state=state):
                    reach()
                    self.assertEqual(page.axe_violations(axe), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
