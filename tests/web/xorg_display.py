"""xorg_display.py: Xorg with the dummy video driver on a free display, in one 800 x 600 mode
at the refresh rate a test asks for, with no input devices and no virtual terminal of its own.
A chromium whose window is there times its animation frames by that rate. The server runs in a
session of its own and is stopped, with whatever it left in that session, by its process id."""

import os
import shutil
import signal
import subprocess
import tempfile

# 800 x 600 with VESA's blanking: the pixel clock sets the refresh rate.
WIDTH, HEIGHT = 800, 600
TOTAL_WIDTH, TOTAL_HEIGHT = 1056, 628
MODE_TIMINGS = "800 840 968 %d 600 601 605 %d" % (TOTAL_WIDTH, TOTAL_HEIGHT)

CONFIGURATION = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 4096
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 10-500
  VertRefresh 10-1000
  Modeline "lumevra" %(clock).3f %(timings)s +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual %(width)d %(height)d
    Modes "lumevra"
  EndSubSection
EndSection
"""


class XorgDisplay:
    def __init__(self, refresh_rate):
        self.folder = tempfile.mkdtemp(prefix="lumevra-xorg-")
        configuration = os.path.join(self.folder, "xorg.conf")
        with open(configuration, "w") as file:
            file.write(CONFIGURATION % {
                "clock": TOTAL_WIDTH * TOTAL_HEIGHT * refresh_rate / 1e6,
                "timings": MODE_TIMINGS, "width": WIDTH, "height": HEIGHT})
        no_more_configuration = os.path.join(self.folder, "xorg.conf.d")
        os.mkdir(no_more_configuration)
        self.log = os.path.join(self.folder, "Xorg.log")
        number_read, number_write = os.pipe()
        with open(os.path.join(self.folder, "Xorg.out"), "wb") as out:
            self.process = subprocess.Popen(
                ["Xorg", "-displayfd", str(number_write), "-config", configuration,
                 "-configdir", no_more_configuration, "-logfile", self.log, "-noreset",
                 "-nolisten", "tcp", "-novtswitch", "-sharevts"],
                stdin=subprocess.DEVNULL, stdout=out, stderr=out, pass_fds=(number_write,),
                start_new_session=True)
        os.close(number_write)
        try:
            with os.fdopen(number_read) as number:
                written = number.readline().strip()
            if not written:
                raise RuntimeError("Xorg did not start (Debian: xserver-xorg-core and "
                                   "xserver-xorg-video-dummy):\n" + self.log_tail())
        except BaseException:
            self.close()
            raise
        self.name = ":" + written

    def log_tail(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()[-2000:]
        except FileNotFoundError:
            return "(no log)"

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
