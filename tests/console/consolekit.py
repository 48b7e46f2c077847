"""What the console's browser tests and benchmark share: a real `varnel --headless --api` on a copy
of the demo data, kvsim terminals driven through their verbs, and headless Chromium."""
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, seconds, what):
    """Polls condition until it gives something true or the deadline passes (then fails naming what)."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a page or file still changing under us
            last_error = error
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}" + (f" ({last_error})" if last_error else ""))
        time.sleep(0.02)


class Service:
    """varnel --headless on its own copy of the demo, on free ports."""

    def __init__(self, varnel, demo, ini_edits=None):
        self.dir = tempfile.mkdtemp(prefix="varnel-console-")
        self.data = os.path.join(self.dir, "data")
        shutil.copytree(demo, self.data)
        if ini_edits:
            edit_ini(os.path.join(self.data, "BD.ini"), ini_edits)
        self.api_port = free_port()
        self.ks740_port = free_port()
        self.ks710_port = free_port()
        env = dict(os.environ, KS740_PORT=str(self.ks740_port), KS710MGR_PORT=str(self.ks710_port),
                   QT_QPA_PLATFORM="offscreen")
        self.output = open(os.path.join(self.dir, "varnel.log"), "wb")
        self.process = subprocess.Popen(
            [varnel, "--headless", "--data-dir", self.data, "--api", f"127.0.0.1:{self.api_port}"],
            stdout=self.output, stderr=subprocess.STDOUT, env=env)
        token_file = os.path.join(self.data, "api-token")
        wait_until(lambda: self.process.poll() is None and os.path.exists(token_file)
                   and read_text(token_file).strip(), 20, "varnel writes its API token")
        with open(token_file) as f:
            self.token = f.read().strip()
        wait_until(lambda: self.request("GET", "/api/v1/version")[0] == 200, 20, "the API answers")
        self.url = f"http://127.0.0.1:{self.api_port}"

    def request(self, method, path, body=None, headers=None, bearer=True):
        connection = http.client.HTTPConnection("127.0.0.1", self.api_port, timeout=30)
        try:
            all_headers = dict(headers or {})
            if bearer:
                all_headers["Authorization"] = f"Bearer {self.token}"
            data = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
            if isinstance(body, (dict, list)):
                all_headers.setdefault("Content-Type", "application/json")
            connection.request(method, path, body=data, headers=all_headers)
            response = connection.getresponse()
            return response.status, response.read(), response
        finally:
            connection.close()

    def json(self, method, path, body=None):
        status, data, _ = self.request(method, path, body)
        return status, (json.loads(data) if data else None)

    def log_text(self):
        self.output.flush()
        with open(os.path.join(self.dir, "varnel.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def edit_ini(path, edits):
    """edits: {"[SECTION] Key": value}; adds what is missing, replaces what is there."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    for name, value in edits.items():
        section, key = name.split("] ")
        section = section + "]"
        start = next((i for i, line in enumerate(lines) if line.strip() == section), None)
        if start is None:
            lines += [section, f"{key}={value}"]
            continue
        end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        found = next((i for i in range(start + 1, end) if lines[i].split("=")[0].strip() == key), None)
        if found is None:
            lines.insert(end, f"{key}={value}")
        else:
            lines[found] = f"{key}={value}"
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")


class Kvsim:
    """kvsim terminals of one model, driven through its verbs on standard input."""

    def __init__(self, kvsim, port, model, terminals=1, workdir=None, extra=()):
        self.events_path = os.path.join(workdir or tempfile.gettempdir(), f"kvsim-{model}-{port}-{time.monotonic_ns()}.jsonl")
        self.process = subprocess.Popen(
            [kvsim, "--port", str(port), "--model", str(model), "--terminals", str(terminals),
             "--events", self.events_path, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))

    def verb(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def events(self):
        out = []
        try:
            with open(self.events_path, encoding="utf-8") as f:
                for line in f:
                    if line.endswith("\n"):
                        out.append(json.loads(line))
        except FileNotFoundError:
            pass
        return out

    def quit(self):
        if self.process.poll() is None:
            try:
                self.verb("quit")
                self.process.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def stop(self):
        self.quit()
        try:
            os.remove(self.events_path)
        except OSError:
            pass


def chromium(download_dir=None, width=1280, height=900):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as DriverService

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     f"--window-size={width},{height}", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if download_dir:
        options.add_experimental_option("prefs", {
            "download.default_directory": download_dir, "download.prompt_for_download": False,
            "safebrowsing.enabled": False})
    driver = webdriver.Chrome(service=DriverService(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    if download_dir:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return driver


def sign_in(driver, base_url, user, secret):
    from selenium.webdriver.common.by import By

    driver.get(base_url + "/")
    driver.delete_all_cookies()  # a session of an earlier sign-in would skip the form
    driver.get(base_url + "/")
    wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "form#signin"), 10, "the sign-in form")
    form = driver.find_element(By.CSS_SELECTOR, "form#signin")
    form.find_element(By.NAME, "user").send_keys(user)
    form.find_element(By.NAME, "password").send_keys(secret)
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
