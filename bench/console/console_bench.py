#!/usr/bin/python3
"""The web console under load: many kvsim KV740s scanning once a second against a real
`varnel --headless --api`, the console open in headless Chromium.

Prints, per page (the Terminals wall, then the Live feed):
- how long after kvsim received a scan's answer (its last answer packet) the page showed that scan,
  p50 / p99 / max, from the page's clock and kvsim's events in one run (both on this machine's clock);
- the longest task the page ran (PerformanceObserver 'longtask', which reports tasks over 50 ms).

    console_bench.py VARNEL KVSIM DEMO_DIR [TERMINALS=254] [SECONDS=10]
"""
import http.client
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "console"))
from consolekit import Kvsim, Service, chromium, sign_in, wait_until  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

KEEP_ALIVE = 17
ANSWER_GAP_S = 0.3  # packets further apart than this after a scan are not its answer any more

# Installed in the page (through the driver, so the page's own CSP is not involved): when each
# barcode first appears, and every long task.
WATCH = """
window.__shown = {}; window.__long = [];
const now = () => performance.timeOrigin + performance.now();
new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__long.push(e.duration); })
  .observe({ type: 'longtask', buffered: false });
new MutationObserver((mutations) => {
  const at = now();
  const seen = (cell) => { const code = cell.textContent; if (!(code in window.__shown)) window.__shown[code] = at; };
  for (const m of mutations) {
    // Only what changed: a card's barcode text, or rows added to the feed.
    const target = m.type === 'characterData' ? m.target.parentElement : m.target;
    if (target && target.nodeType === 1 && target.matches('.barcode')) seen(target);
    for (const node of m.addedNodes) {
      if (node.nodeType !== 1) continue;
      if (node.matches('.barcode')) seen(node);
      else for (const cell of node.querySelectorAll('.barcode')) seen(cell);
    }
  }
}).observe(document.getElementById('page'), { subtree: true, childList: true, characterData: true });
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


def drive(kv, terminals, seconds, prefix, written):
    """Each terminal scans once a second, spread evenly over the second; every code is new."""
    start = time.monotonic()
    sequence = 0
    while time.monotonic() - start < seconds:
        for terminal in range(1, terminals + 1):
            due = start + sequence + (terminal - 1) / terminals
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            code = f"{prefix}{terminal:03d}{sequence:08d}"
            written[code] = (terminal, time.time() * 1000)
            kv.verb(f"scan {terminal} {code}")
        sequence += 1


def answers(events):
    """code -> (kvsim seconds of the scan, kvsim seconds of its answer's last packet)."""
    by_terminal = {}
    for event in events:
        if "command" in event:
            by_terminal.setdefault(event["terminal"], []).append(event)
    out = {}
    for packets in by_terminal.values():
        for index, packet in enumerate(packets):
            if packet["dir"] != "out" or "code" not in packet:
                continue
            last = None
            for later in packets[index + 1:]:
                if later["dir"] == "out" and "code" in later:
                    break
                if later["dir"] != "in" or later["command"] == KEEP_ALIVE:
                    continue
                if last is not None and later["t"] - last > ANSWER_GAP_S:
                    break
                last = later["t"]
            if last is not None:
                out[packet["code"]] = (packet["t"], last)
    return out


def listen(service, published, stop):
    """Beside the page, the same event stream read by a plain client: when the server published each scan."""
    connection = http.client.HTTPConnection("127.0.0.1", service.api_port, timeout=5)
    connection.request("GET", "/api/v1/events", headers={"Authorization": f"Bearer {service.token}"})
    response = connection.getresponse()
    while not stop.is_set():
        try:
            line = response.fp.readline()
        except OSError:
            continue
        if line.startswith(b"data:"):
            data = json.loads(line[5:])
            if "barcode" in data:
                published[data["barcode"]] = (data["at"], time.time() * 1000)
    connection.close()


def run_phase(driver, kv, service, page, terminals, seconds, prefix):
    driver.execute_script("location.hash = arguments[0]", page)
    wait_until(lambda: driver.execute_script("return document.body.dataset.page") == page, 5, page)
    driver.execute_script(WATCH)
    busy_before = page_busy(driver)
    phase_start = time.monotonic()
    written = {}
    driver_thread = threading.Thread(target=drive, args=(kv, terminals, seconds, prefix, written))
    events_before = len(kv.events())
    published, stop = {}, threading.Event()
    listener = threading.Thread(target=listen, args=(service, published, stop))
    listener.start()
    driver_thread.start()
    driver_thread.join()
    time.sleep(2)  # the last answers and events
    stop.set()
    listener.join()
    busy = {name: (page_busy(driver)[name] - busy_before[name]) * 1000 / (time.monotonic() - phase_start)
            for name in busy_before}
    shown = driver.execute_script("return window.__shown")
    longest = driver.execute_script("return window.__long.length ? Math.max(...window.__long) : 0")
    long_count = driver.execute_script("return window.__long.length")
    events = kv.events()[events_before:]
    answered = answers(events)
    # kvsim's clock runs from its start: the least gap between writing a scan and kvsim sending it
    # puts its seconds on the wall clock.
    offset = min(written[code][1] - t_scan * 1000 for code, (t_scan, _) in answered.items() if code in written)
    delays = [shown[code] - (offset + t_answer * 1000) for code, (_, t_answer) in answered.items() if code in shown]
    after_event = [shown[code] - at for code, (at, _) in published.items() if code in shown]
    client_after_event = [received - at for at, received in published.values()]
    return {
        "after_event_p50": percentile(after_event, 0.5), "after_event_p99": percentile(after_event, 0.99),
        "client_p99": percentile(client_after_event, 0.99),
        "scans": len(written), "answered": len(answered), "shown": sum(code in shown for code in written),
        "p50": percentile(delays, 0.50), "p99": percentile(delays, 0.99), "max": max(delays) if delays else float("nan"),
        "longest_task": longest, "long_tasks": long_count, "busy": busy,
    }


def page_busy(driver):
    """Seconds the page's main thread has spent so far, from Chromium's own counters."""
    metrics = {m["name"]: m["value"] for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    return {name: metrics.get(name, 0.0) for name in ("TaskDuration", "ScriptDuration", "LayoutDuration", "RecalcStyleDuration")}


def main():
    varnel, kvsim, demo = sys.argv[1:4]
    terminals = int(sys.argv[4]) if len(sys.argv) > 4 else 254
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 10
    service = Service(varnel, demo)
    kv = driver = None
    try:
        driver = chromium()
        sign_in(driver, service.url, "", service.token)
        step = wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, "form#set-password, #wall"), 10, "signed in")
        if step[0].get_attribute("id") == "set-password":
            driver.find_element(By.CSS_SELECTOR, "form#set-password button.link").click()
        kv = Kvsim(kvsim, service.ks740_port, 740, terminals, workdir=service.dir, extra=("--no-screen",))
        wait_until(lambda: len(driver.find_elements(By.CSS_SELECTOR, "#wall .card")) >= terminals, 60,
                   f"{terminals} cards")
        print(f"{terminals} KV740 (kvsim) x 1 scan/s, {seconds:g} s per page, not-found codes (each one new)")
        driver.execute_cdp_cmd("Performance.enable", {})
        print("page      scans  answered  shown  page after answer p50 / p99 / max      longest task (tasks > 50 ms)"
              "   main thread ms per s: all / script / layout / style")
        for number, page in enumerate(("terminals", "feed")):
            r = run_phase(driver, kv, service, page, terminals, seconds, prefix=str(number + 1))
            print(f"{page:9} {r['scans']:6} {r['answered']:9} {r['shown']:6}  "
                  f"{r['p50']:8.1f} / {r['p99']:8.1f} / {r['max']:8.1f} ms       "
                  f"{r['longest_task']:6.1f} ms ({r['long_tasks']})   "
                  + " / ".join(f"{r['busy'][n]:.0f}" for n in ("TaskDuration", "ScriptDuration", "LayoutDuration",
                                                             "RecalcStyleDuration")))
            print(f"          the page after the server published the scan: p50 {r['after_event_p50']:.1f} / "
                  f"p99 {r['after_event_p99']:.1f} ms; a plain client beside it: p99 {r['client_p99']:.1f} ms")
        print(f"load average while measuring: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    finally:
        if driver:
            driver.quit()
        if kv:
            kv.stop()
        service.stop()


if __name__ == "__main__":
    main()
