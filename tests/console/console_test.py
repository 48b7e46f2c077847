#!/usr/bin/python3
"""The web console in a real headless Chromium, against a real `varnel --headless --api` on a copy of
the demo data with kvsim terminals (KV740, KV760-M, KV750).

    console_test.py VARNEL KVSIM DEMO_DIR [SHOTS_DIR] [unittest arguments]
"""
import json
import os
import struct
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from consolekit import Kvsim, Service, chromium, sign_in, wait_until  # noqa: E402
from fake_terminal import FakeKv740  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

VARNEL, KVSIM, DEMO = sys.argv[1:4]
SHOTS = sys.argv[4] if len(sys.argv) > 4 and not sys.argv[4].startswith("-") else None
FOUND_BARCODE = "7891000100103"
SCRIPT_ERRORS = ("Uncaught", "Content Security Policy", "TypeError", "ReferenceError", "SyntaxError")
CSP = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'")


def png_bytes(width=64, height=48):
    rows = b"".join(b"\0" + bytes([200, 40, 40]) * width for _ in range(height))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ConsoleBase(unittest.TestCase):
    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def finds(self, css):
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def go(self, page):
        self.driver.execute_script("location.hash = arguments[0]", page)
        wait_until(lambda: self.driver.execute_script("return document.body.dataset.page") == page, 5, f"page {page}")

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.driver.save_screenshot(os.path.join(SHOTS, f"console-{name}.png"))

    def script_errors(self):
        entries = self.driver.get_log("browser")
        self.__class__.browser_log += entries
        return [e["message"] for e in entries if any(word in e["message"] for word in SCRIPT_ERRORS)]

    def tearDown(self):
        self.assertEqual(self.script_errors(), [], "no script error and no CSP refusal in the page")

    def card(self, name=None, model=None):
        for card in self.finds("#wall .card"):
            if name is not None and card.find_element(By.CSS_SELECTOR, ".name").text == name:
                return card
            if model is not None and card.find_element(By.CSS_SELECTOR, ".model").text == model:
                return card
        return None

    def key_of(self, model):
        return wait_until(lambda: self.card(model=model), 5, model).get_attribute("data-key")


class ConsoleTest(ConsoleBase):
    @classmethod
    def setUpClass(cls):
        cls.browser_log = []
        cls.service = Service(VARNEL, DEMO)
        cls.downloads = tempfile.mkdtemp(prefix="console-downloads-")
        cls.driver = chromium(cls.downloads)
        cls.terminals = []

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        for terminal in cls.terminals:
            terminal.stop()
        cls.service.stop()

    def test_01_without_a_session_only_the_sign_in_page_and_every_call_refused(self):
        self.driver.get(self.service.url + "/")
        wait_until(lambda: self.finds("form#signin"), 10, "the sign-in form")
        self.assertFalse(self.find("header#top").is_displayed(), "no menu before signing in")
        self.assertEqual(self.finds("#wall"), [])
        self.shot("signin")
        for method, path in [("GET", "/api/v1/terminals"), ("GET", "/api/v1/session"), ("GET", "/api/v1/events"),
                             ("GET", "/api/v1/jobs/1"), ("GET", "/api/v1/reports/general"),
                             ("GET", "/api/v1/images"), ("POST", "/api/v1/broadcast/message"),
                             ("PUT", "/api/v1/images/a.png"), ("PUT", "/api/v1/operator-password")]:
            with self.subTest(route=f"{method} {path}"):
                status, _, _ = self.service.request(method, path, b"{}", bearer=False)
                self.assertEqual(status, 401)
        for path in ["/", "/console/main.js", "/console/console.css", "/api/v1/terminals"]:
            with self.subTest(headers=path):
                _, _, response = self.service.request("GET", path, bearer=False)
                self.assertEqual(response.getheader("Content-Security-Policy"), CSP)
                self.assertEqual(response.getheader("X-Content-Type-Options"), "nosniff")
                self.assertEqual(response.getheader("Referrer-Policy"), "no-referrer")

    def test_01b_every_asset_is_served_small_and_fresh(self):
        console = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "engine", "console")
        types = {"html": "text/html", "js": "text/javascript", "css": "text/css", "svg": "image/svg+xml"}
        total = 0
        for name in sorted(os.listdir(console)):
            with self.subTest(asset=name):
                path = "/" if name == "index.html" else f"/console/{name}"
                status, body, response = self.service.request("GET", path, headers={"Accept-Encoding": "gzip"},
                                                              bearer=False)
                self.assertEqual(status, 200)
                self.assertTrue(response.getheader("Content-Type").startswith(types[name.rsplit(".", 1)[1]]))
                self.assertEqual(response.getheader("Cache-Control"), "no-cache")
                total += len(body)
        self.assertLess(total, 200 * 1024, "the first load, compressed")

    def test_02_sign_in_with_the_token_and_the_terminals_appear_live(self):
        sign_in(self.driver, self.service.url, "", self.service.token)
        # A fresh installation has no operator password: the console asks for one, which may wait.
        step = wait_until(lambda: self.finds("form#set-password") or self.finds("#wall"), 10, "signed in")
        if step[0].get_attribute("id") == "set-password":
            self.find("form#set-password button.link").click()
        wait_until(lambda: self.finds("#wall"), 5, "the terminals wall")
        service = self.service
        started = time.monotonic()
        self.__class__.kv740 = Kvsim(KVSIM, service.ks740_port, 740, workdir=service.dir)
        self.__class__.kv760 = Kvsim(KVSIM, service.ks740_port, 760, workdir=service.dir)
        self.__class__.kv750 = Kvsim(KVSIM, service.ks710_port, 750, workdir=service.dir)
        self.terminals.extend([self.kv740, self.kv760, self.kv750])
        models = lambda: sorted(card.find_element(By.CSS_SELECTOR, ".model").text for card in self.finds("#wall .card"))
        wait_until(lambda: len(models()) == 3, 3 + 2, "three cards")
        self.assertLess(time.monotonic() - started, 3.0 + 0.5, "on the wall within 3 s")
        self.assertEqual(models(), ["KV740", "KV750", "KV760-Mídia"])
        self.assertEqual(self.finds("#wall .card.offline"), [])
        self.__class__.kv740_key = self.key_of("KV740")

    def test_03_a_scan_shows_on_its_card_and_in_the_feed_within_a_second(self):
        card = lambda: self.card(model="KV740")
        self.kv740.verb(f"scan 1 {FOUND_BARCODE}")
        sent = time.monotonic()
        wait_until(lambda: card().find_element(By.CSS_SELECTOR, ".barcode").text == FOUND_BARCODE, 1.0, "the card's scan")
        self.assertLess(time.monotonic() - sent, 1.0)
        self.assertNotEqual(card().find_element(By.CSS_SELECTOR, ".product").text, "")
        self.assertRegex(card().find_element(By.CSS_SELECTOR, ".latency").text, r"^\d+ ms$")
        self.assertEqual(card().find_element(By.CSS_SELECTOR, ".today").text, "1")
        self.shot("terminals")

        self.go("feed")
        self.assertTrue(self.finds(f"#feed-rows tr[data-barcode='{FOUND_BARCODE}']"), "the earlier scan is in the feed")
        self.kv760.verb("scan 1 0000000000017")
        sent = time.monotonic()
        wait_until(lambda: self.finds("#feed-rows tr[data-barcode='0000000000017']"), 1.0, "the feed's row")
        self.assertLess(time.monotonic() - sent, 1.0)
        row = self.find("#feed-rows tr[data-barcode='0000000000017']")
        self.assertIn("missing", row.find_element(By.CSS_SELECTOR, ".product").get_attribute("class"))
        # Filtered to found scans, the not-found one goes.
        self.find("#feed-result option[value=found]").click()
        wait_until(lambda: not self.finds("#feed-rows tr[data-barcode='0000000000017']"), 2, "the filter")
        self.assertTrue(self.finds(f"#feed-rows tr[data-barcode='{FOUND_BARCODE}']"))
        self.find("#feed-result option[value='']").click()
        self.shot("feed")

    def test_04_a_message_sent_to_one_terminal_reaches_its_screen(self):
        self.go("send")
        self.find("#send-what option[value=message]").click()
        self.find("#send-target option[value=one]").click()
        self.find(f"#send-one option[value='{self.kv740_key}']").click()
        self.find("#send-form input[name=line1]").send_keys("Oferta do dia")
        self.find("#send-form button[type=submit]").click()
        wait_until(lambda: any(e.get("dir") == "in" and e.get("text") == "Oferta do dia" for e in self.kv740.events()),
                   10, "kvsim's screen gets the text")
        wait_until(lambda: [row.text for row in self.finds("#page table.jobs tbody tr .state")] == ["done"], 10,
                   "the job's row says done")
        self.assertFalse(any(e.get("text") == "Oferta do dia" for e in self.kv760.events()), "only the one chosen")

    def test_05_a_picture_uploaded_here_goes_to_every_terminal(self):
        self.go("send")
        path = os.path.join(self.service.dir, "promo-console.png")
        with open(path, "wb") as f:
            f.write(png_bytes())
        self.find("#send-what option[value=picture]").click()
        self.find("#send-upload").send_keys(path)
        wait_until(lambda: "promo-console.png" in self.find("#send-status").text, 10, "the upload")
        self.assertTrue(os.path.exists(os.path.join(self.service.data, "Images", "promo-console.png")))
        self.find("#send-target option[value=all]").click()
        before = {kv: len(kv.events()) for kv in (self.kv740, self.kv760)}
        rows = len(self.finds("#page table.jobs tbody tr"))
        self.find("#send-form button[type=submit]").click()
        wait_until(lambda: len(self.finds("#page table.jobs tbody tr")) == rows + 1, 10, "the job's row")
        state = lambda: self.find("#page table.jobs tbody tr .state").text
        wait_until(lambda: state() in ("done", "failed"), 20, "the job ends")
        self.assertEqual(state(), "done", self.find("#page table.jobs tbody tr .result").text)
        for kv in (self.kv740, self.kv760):
            pictures = lambda: [e for e in kv.events()[before[kv]:]
                                if e.get("dir") == "in" and e.get("command") in (37, 131, 133)]
            wait_until(pictures, 5, f"a picture reached {kv.events_path}")
        self.shot("send")

    def test_06_a_large_kv760m_upload_is_cancelled_from_the_page(self):
        # Four 50 MB files: a cancel takes effect between two files.
        rows = []
        for number in range(4):
            with open(os.path.join(self.service.data, "Images", f"big-console-{number}.mp4"), "wb") as f:
                f.truncate(50 * 1024 * 1024)
            rows.append({"file": f"big-console-{number}.mp4", "location": "SDCARD1"})
        self.go("terminals")
        card = wait_until(lambda: self.card(model="KV760-Mídia"), 5, "the KV760-M card")
        card.find_element(By.CSS_SELECTOR, "footer button").click()
        dialog = wait_until(lambda: self.find("dialog#actions[open]"), 5, "its actions")
        dialog.find_element(By.CSS_SELECTOR, ".tab[data-action=adverts]").click()
        dialog.find_element(By.CSS_SELECTOR, "textarea[name=rows]").send_keys(json.dumps(rows))
        dialog.find_element(By.CSS_SELECTOR, "form[data-action=adverts] button[type=submit]").click()
        status = lambda: dialog.find_element(By.CSS_SELECTOR, "form[data-action=adverts] .status").text
        job = int(wait_until(lambda: status().startswith("Started: job ") and status().split()[-1], 10, "the job starts"))
        dialog.find_element(By.CSS_SELECTOR, "header button").click()
        self.go("jobs")
        row = wait_until(lambda: self.find(f"table.jobs tr[data-job='{job}']"), 5, "the job's row")
        row.find_element(By.CSS_SELECTOR, "button").click()
        wait_until(lambda: self.find(f"table.jobs tr[data-job='{job}'] .state").text == "cancelled", 15, "cancelled")
        self.assertEqual(self.service.json("GET", f"/api/v1/jobs/{job}")[1]["state"], "cancelled")
        received = [e for e in self.kv760.events() if e.get("dir") == "in" and e.get("command") == 99]
        self.assertLess(len(received), 4, "the files after the cancel were not sent")
        self.shot("jobs")

    def test_07_reports_draw_their_charts(self):
        self.go("reports")
        for report in ("most-searched", "scans-per-hour"):
            with self.subTest(report=report):
                self.find(f"#report-name option[value={report}]").click()
                self.find("#report-show").click()
                wait_until(lambda: self.finds("#report-output svg.chart"), 10, "the chart")
                bars = self.finds("#report-output svg.chart rect.bar")
                self.assertTrue(bars, "the chart has bars")
                self.assertGreater(max(float(bar.get_attribute("height")) * float(bar.get_attribute("width"))
                                       for bar in bars), 0)
                if report == "most-searched":
                    self.shot("reports")

    def test_08_an_xlsx_export_downloads_and_opens(self):
        self.go("reports")
        self.find("#report-name option[value=general]").click()
        self.find("#export-format option[value=xlsx]").click()
        self.find("#report-export").click()
        done = lambda: [name for name in os.listdir(self.downloads) if name.endswith(".xlsx")]
        name = wait_until(done, 20, "the xlsx download")[0]
        with zipfile.ZipFile(os.path.join(self.downloads, name)) as book:
            sheets = [n for n in book.namelist() if n.startswith("xl/worksheets/sheet")]
            self.assertTrue(sheets)
            text = b"".join(book.read(n) for n in book.namelist() if n.endswith(".xml")).decode("utf-8", "replace")
        self.assertIn(FOUND_BARCODE, text)

    def test_09_hostile_names_and_barcodes_are_shown_as_text(self):
        name = "<img src=x onerror=__p=1>Caixa"
        hostile = FakeKv740(self.service.ks740_port, name)
        self.addCleanup(hostile.close)
        self.go("terminals")
        self.driver.execute_script("window.__pwned = undefined")
        card = wait_until(lambda: self.card(name), 5, "the hostile terminal's card")
        barcode = "<img src=x onerror=window.__pwned=1>"
        hostile.scan(barcode)
        wait_until(lambda: card.find_element(By.CSS_SELECTOR, ".barcode").text == barcode, 5, "the barcode as text")
        self.assertEqual(self.finds("#page img"), [], "no element made from their text on the wall")
        self.go("feed")
        wait_until(lambda: any(r.find_element(By.CSS_SELECTOR, ".barcode").text == barcode
                               for r in self.finds("#feed-rows tr.feed-scan")), 5, "the feed row")
        self.assertEqual(self.finds("#page img"), [], "nor in the feed")
        self.go("send")
        self.assertIn(name, [o.text for o in self.finds("#send-one option")])
        self.assertEqual(self.finds("#page img, #alerts img"), [], "nor on the send page")
        self.assertIsNone(self.driver.execute_script("return window.__pwned === undefined ? null : window.__pwned"))
        self.assertIsNone(self.driver.execute_script("return typeof __p === 'undefined' ? null : __p"))

    def test_10_a_terminal_that_quits_turns_grey(self):
        self.go("terminals")
        self.kv750.quit()
        card = lambda: self.find("#wall .card.offline")
        wait_until(card, 15, "the KV750 card greyed")
        self.assertEqual(card().find_element(By.CSS_SELECTOR, ".model").text, "KV750")
        self.assertIn("offline since", card().find_element(By.CSS_SELECTOR, ".state").text)
        self.assertEqual(len(self.finds("#wall .card")), 4, "it stays on the wall")


class SessionTest(ConsoleBase):
    """Sessions on a service of their own, whose sessions end after a few idle seconds."""
    IDLE_SECONDS = 3

    @classmethod
    def setUpClass(cls):
        cls.browser_log = []
        cls.service = Service(VARNEL, DEMO, {"[API] SessionIdleSeconds": cls.IDLE_SECONDS})
        cls.driver = chromium()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.service.stop()

    def session(self, user, password):
        started = time.monotonic()
        status, body, response = self.service.request("POST", "/api/v1/session", {"user": user, "password": password},
                                                      bearer=False)
        return status, body, response, time.monotonic() - started

    def test_01_operator_password_set_then_signed_in_with_it(self):
        sign_in(self.driver, self.service.url, "", self.service.token)
        form = wait_until(lambda: self.find("form#set-password"), 10, "the set-password step")
        form.find_element(By.NAME, "new-password").send_keys("Sorvete-42")
        form.find_element(By.NAME, "repeat-password").send_keys("Sorvete-42")
        form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_until(lambda: self.finds("#wall"), 5, "the console")
        status, body, response, _ = self.session("operator", "Sorvete-42")
        self.assertEqual(status, 200, body)
        cookie = response.getheader("Set-Cookie")
        for part in ("varnel_session=", "HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(part, cookie)
        self.assertFalse(json.loads(body)["mustSetPassword"])

    def test_02_a_change_without_the_csrf_token_is_refused(self):
        status, body, response, _ = self.session("", self.service.token)
        cookie = response.getheader("Set-Cookie").split(";")[0]
        csrf = json.loads(body)["csrf"]
        message = {"lines": ["x"]}
        status, body, _ = self.service.request("POST", "/api/v1/broadcast/message", message,
                                               headers={"Cookie": cookie}, bearer=False)
        self.assertEqual(status, 403, body)
        status, _, _ = self.service.request("GET", "/api/v1/terminals", headers={"Cookie": cookie}, bearer=False)
        self.assertEqual(status, 200)
        status, _, _ = self.service.request("POST", "/api/v1/broadcast/message", message,
                                            headers={"Cookie": cookie, "X-CSRF-Token": csrf}, bearer=False)
        self.assertNotIn(status, (401, 403))

    def page_session(self):
        sign_in(self.driver, self.service.url, "", self.service.token)
        wait_until(lambda: self.finds("#wall") or self.finds("form#set-password"), 10, "signed in")
        if self.finds("form#set-password"):
            self.find("form#set-password button.link").click()
        wait_until(lambda: self.finds("#wall"), 5, "the console")
        cookie = self.driver.get_cookie("varnel_session")
        self.assertTrue(cookie and cookie["httpOnly"])
        self.assertIsNone(self.driver.execute_script("return document.cookie.includes('varnel_session') || null"))
        return {"Cookie": f"varnel_session={cookie['value']}"}

    def expect_sign_in_again(self):
        # The page learns it from its next request (or from its event stream, should the server end it).
        if not self.finds("form#signin"):
            self.driver.execute_script("location.hash = 'reports'")
            wait_until(lambda: self.finds("#report-show") or self.finds("form#signin"), 5, "reports or sign-in")
            if not self.finds("form#signin"):
                self.find("#report-show").click()
        wait_until(lambda: self.finds("form#signin"), 5, "the sign-in form again")
        self.assertIn("sign in again", self.find("#signin-error").text)
        self.assertEqual(self.finds("#wall"), [])

    def test_03_a_session_ended_elsewhere_sends_the_page_back_to_sign_in(self):
        header = self.page_session()
        status, body, _ = self.service.request("GET", "/api/v1/session", headers=header, bearer=False)
        self.assertEqual(status, 200)
        csrf = json.loads(body)["csrf"]
        status, _, _ = self.service.request("DELETE", "/api/v1/session", headers={**header, "X-CSRF-Token": csrf},
                                            bearer=False)
        self.assertEqual(status, 204)
        self.expect_sign_in_again()

    def test_04_a_session_expires_and_the_page_asks_to_sign_in_again(self):
        header = self.page_session()
        # Every request made with the session keeps it alive: leave it unused for its idle lifetime.
        time.sleep(self.IDLE_SECONDS + 0.5)
        status = self.service.request("GET", "/api/v1/terminals", headers=header, bearer=False)[0]
        self.assertEqual(status, 401, "the session ends after [API] SessionIdleSeconds unused")
        self.expect_sign_in_again()

    def test_05_wrong_passwords_slow_down_and_are_logged(self):
        # Each wrong password doubles the wait before the address may try again; tries meanwhile are refused.
        waits = []
        for attempt in range(3):
            refused_while_waiting = lambda: (lambda r: None if r[0] == 429 else r)(self.session("operator", f"wrong-{attempt}"))
            status, body, _, _ = wait_until(refused_while_waiting, 10, "the wait ends")
            self.assertEqual(status, 401, body)
            self.assertEqual(json.loads(body), {"error": "user or password is wrong"})
            status, body, response, _ = self.session("operator", self.service.token)
            self.assertEqual(status, 429, "even the right secret waits")
            waits.append(int(response.getheader("Retry-After")))
        self.assertEqual(waits, [1, 2, 4], "the wait doubles")
        line = 'wrong user or password for "operator" from 127.0.0.1'
        wait_until(lambda: self.service.log_text().count(line) == 3, 5, "one log line per wrong password")
        log = self.service.log_text()
        for attempt in range(3):
            self.assertNotIn(f"wrong-{attempt}", log, "no secret in the log")
        self.driver.delete_all_cookies()
        sign_in(self.driver, self.service.url, "operator", "still-wrong")
        wait_until(lambda: "try again" in self.find("#signin-error").text, 10, "the page says to wait")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[5 if SHOTS else 4:], verbosity=2)
