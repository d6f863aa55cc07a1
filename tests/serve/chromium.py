"""Headless Chromium for the page tests: sdcserve's page (tests/serve/page_test.py)
and the page that converts in the browser (tests/web/page_test.py). Debian's
chromium and chromium-driver, through Selenium."""
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ARGS = ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1280,900",
        "--lang=en-US", "--no-first-run", "--disable-extensions", "--disable-background-networking",
        "--disable-component-update", "--disable-sync")


def browser(downloads, extra=()):
    """A browser that saves downloads into downloads and keeps the console's
    messages; extra: the arguments a test adds to ARGS."""
    o = Options()
    for arg in ARGS + tuple(extra):
        o.add_argument(arg)
    o.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    o.add_experimental_option("prefs", {"download.default_directory": downloads,
                                        "download.prompt_for_download": False})
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    d = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=o)
    d.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return d


def open_files(d, url, paths, wait):
    """The page afresh, the files chosen; the articles once each has its
    outcome (wait: the test's own, which reports a time-out as its failure)."""
    d.get(url)
    d.find_element(By.ID, "files").send_keys("\n".join(os.path.abspath(p) for p in paths))
    wait(d, lambda: len(d.find_elements(By.CSS_SELECTOR, "article.doc[data-status]")) == len(paths),
         "every document's outcome")
    return d.find_elements(By.CSS_SELECTOR, "article.doc")
