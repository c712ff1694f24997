"""The web pages in headless Chromium, used as a new administrator would: log in by keyboard, enter an
account and see it registered at Kamailio, pair a handset and give it to the identity, keep an address book,
save passwords, take the settings out and put them back with every password intact, update the firmware and
log out. Every page loads without a script error, a missing picture, an empty text or an unknown template
command, and fits a phone's screen."""

import os
import re
import socket
import threading
import time
import urllib.request
from xml.etree import ElementTree

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from support.base_station import RFPI, state_folder, wait_until_known
from support.board import Board, start_voxpipe
from support.media_link import VOXPIPE_PORT
from support.pbx import NUMBERS, PBX_PORT, start_pbx, wait_for_registered
from support.pbx import settings as pbx_settings
from support.processes import ROOT, find_program
from support.provisioning_servers import firmware_record, settings_file
from support.waiting import wait_for

HTTP_PORT = 8080
WEB = f"http://127.0.0.1:{HTTP_PORT}/"
ADMIN, PASSWORD = "admin", "quillmot"  # the factory login
MASK = "**********"
RESTART_STATUS = 75  # how callhub asks the host to start the base again
USER, SIP_PASSWORD, IPUI = NUMBERS[1]
NO_ACCOUNTS = settings_file(pnp_delay="0", setting_server="http://127.0.0.1:9/")

PAGES = ["index.htm", "dect.htm", "network.htm", "time.htm", "time_sync.htm", "security.htm",
         "provisioning.htm", "backup.htm", "log.htm", "dns.htm", "capture.htm", "memory.htm", "restart.htm",
         *[f"{page}{line}.htm" for page in ("line", "features", "handsets", "actions", "ldap", "rss", "book")
           for line in (1, 9)], *[f"line{line}.htm" for line in range(2, 9)]]
class Station:
    """Kamailio, simboard, voxpipe and callhub serving the pages of html/ on HTTP_PORT."""

    def __init__(self, processes, folder, settings=None):
        self.pbx = start_pbx(processes, folder)
        self.state = state_folder(folder, {"rfpi.txt": RFPI, "serial.txt": "SIM0001\n",
                                           "settings.xml": settings or NO_ACCOUNTS})
        (folder / "board").mkdir()
        self.board = Board(processes, folder / "board")
        start_voxpipe(processes, folder / "board", board=self.board)
        self.callhub = processes.start("callhub", "--log", "9", "--media-port", VOXPIPE_PORT, "--http-port",
                                       HTTP_PORT, "--http-dir", f"{ROOT / 'html'}/", cwd=self.state)
        self.callhub.wait_for_port(HTTP_PORT, "tcp")

    def stored(self, key, index=None):
        """A value of the settings file as callhub last wrote it."""
        where = f'[^>]* idx="{index}"' if index else ""
        match = re.search(rf"<{key}{where}[^>]*>([^<]*)</{key}>", (self.state / "settings.xml").read_text())
        return match and match.group(1)


class Browser:
    def __init__(self, folder):
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("chromium")
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1280,1000", f"--user-data-dir={folder}", "--no-first-run"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Commands return at once, also while a page waits for its answer, as one that runs an update does.
        options.page_load_strategy = "none"
        self.driver = webdriver.Chrome(service=Service(find_program("chromedriver")), options=options)
        self.driver.set_page_load_timeout(30)

    def open(self, page):
        self.driver.execute_script("window.left = true")
        self.driver.get(WEB + page)
        self.wait(lambda driver: driver.execute_script("return !window.left && document.readyState == 'complete'"))

    def wait(self, condition, timeout=15):
        return WebDriverWait(self.driver, timeout).until(condition)

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def field(self, name):
        return self.find(f"[name='{name}']")

    def fill(self, **values):
        for name, value in values.items():
            field = self.field(name)
            field.clear()
            field.send_keys(value)

    def submit(self, button):
        """Clicks a button that sends its form, and waits for the page that answers."""
        self.driver.execute_script("window.left = true")
        self.find(button).click()
        self.wait(lambda driver: driver.execute_script("return !window.left && document.readyState == 'complete'"))

    def save(self, form="form.save"):
        self.submit(f"{form} button[type=submit]")
        assert self.find("#saved").is_displayed()

    def wait_for_element(self, selector, timeout=15):
        self.wait(lambda driver: driver.find_elements(By.CSS_SELECTOR, selector), timeout)
        return self.find(selector)

    def text(self, selector):
        return self.find(selector).text

    def fetch(self, path):
        """A download as the page's own script would fetch it, with the session."""
        return self.driver.execute_async_script(
            "fetch(arguments[0]).then(r => r.text()).then(arguments[1])", path)

    def console_errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def close(self):
        self.driver.quit()


@pytest.fixture
def station(processes, tmp_path):
    return Station(processes, tmp_path)


@pytest.fixture
def browser(tmp_path):
    opened = Browser(tmp_path / "chrome")
    yield opened
    opened.close()


def log_in_by_keyboard(browser):
    browser.open("login.htm")
    browser.wait(lambda driver: driver.switch_to.active_element.get_attribute("name") == "username")
    keep_screenshot(browser, "login")
    browser.driver.switch_to.active_element.send_keys(ADMIN, Keys.TAB, PASSWORD, Keys.ENTER)
    browser.wait_for_element("nav.main a.here")


def page_faults(browser):
    """What a page shows wrong: pictures that did not load and texts that came out empty."""
    faults = browser.driver.execute_script("""
        const faults = [];
        for (const image of document.images)
            if (!image.complete || image.naturalWidth === 0) faults.push('picture ' + image.src);
        for (const element of document.querySelectorAll('h1, h2, th, label, button, nav a, p, dt, td:first-child'))
            if (element.textContent.replace(/[\\s:\u00a0#]/g, '') === '' && !element.querySelector('img, input, select')
                && !element.closest('table.list') && element.tagName !== 'TH')
                faults.push('empty ' + element.tagName + ' ' + element.outerHTML.slice(0, 80));
        for (const cell of document.querySelectorAll('table.form td:first-child'))
            if (/^\\s*:/.test(cell.textContent)) faults.push('unlabelled ' + cell.parentNode.outerHTML.slice(0, 99));
        if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push('wider than the screen');
        return faults;""")
    faults += browser.console_errors()
    return faults


def keep_screenshot(browser, name):
    """Keeps a picture of the page in the folder that VELK_SCREENSHOTS names, to look at."""
    if os.environ.get("VELK_SCREENSHOTS"):
        browser.driver.save_screenshot(f"{os.environ['VELK_SCREENSHOTS']}/{name}.png")


def unknown_commands(station):
    return set(re.findall(r"Unknown SSI command (\S+)", station.callhub.output))


def test_a_new_administrator_sets_up_an_identity_a_handset_and_an_address_book(station, browser, tmp_path):
    log_in_by_keyboard(browser)
    assert browser.find("#default-pin").is_displayed()

    browser.open("line1.htm")
    assert browser.find("nav.main a.here").get_attribute("href").endswith("line1.htm")
    browser.field("user_active1").click()  # the first radio button: yes
    browser.fill(user_name1=USER, user_host1=f"127.0.0.1:{PBX_PORT}", pw_user=SIP_PASSWORD, pw_userc="typo")
    browser.find("form.save button[type=submit]").click()
    assert browser.find("#mismatch").is_displayed()
    assert station.stored("user_name", 1) is None  # refused in the browser, before anything was sent
    browser.fill(pw_userc=SIP_PASSWORD)
    browser.save()
    assert station.stored("user_pass", 1) == SIP_PASSWORD
    wait_for_registered(station.pbx, USER)
    wait_for(lambda: (browser.open("index.htm"), "Registered, renews in" in browser.text("#identities"))[1],
             "the status page to show the registration")

    browser.open("dect.htm")
    browser.find("#openreg").click()
    station.board.run("pair 1", "^handset 1: registered")
    wait_for(lambda: (browser.open("dect.htm"), IPUI in browser.text("#handsets"))[1],
             "the DECT page to show the paired handset")
    browser.open("handsets1.htm")
    Select(browser.field("user_ipui1")).select_by_value(IPUI)
    browser.save()
    assert station.stored("user_ipui", 1) == IPUI
    browser.open("index.htm")
    assert re.search(r"\b1\b", browser.text("#identities").split(USER)[1])  # handset 1 serves identity 1
    keep_screenshot(browser, "status")

    # Destructive commands ask first; declined, the handset stays.
    browser.open("dect.htm")
    browser.find("button[name=delreg]").click()
    question = browser.wait(expected_conditions.alert_is_present())
    assert "cannot be undone" in question.text
    question.dismiss()
    assert IPUI in browser.text("#handsets")
    browser.find("button[name=reset_dcm]").click()
    question = browser.wait(expected_conditions.alert_is_present())
    assert "cannot be undone" not in question.text  # the module only restarts
    question.dismiss()

    browser.fill(pw_pin="5821", pw_pinc="5821")
    browser.save("#pin")
    assert station.stored("base_pin") == "5821"
    assert not browser.all("#default-pin")

    browser.open("book1.htm")
    browser.fill(name="Front desk", home="2001", cell="0170 555")
    browser.save("#entry")
    assert "Front desk" in browser.text("#book") and "0170 555" in browser.text("#book")
    cards = tmp_path / "cards.vcf"
    cards.write_text("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane\r\nFN:Jane Doe\r\nTEL;TYPE=WORK,VOICE:3003\r\n"
                     "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Rick\r\nFN:Rick Roe\r\n"
                     "TEL;TYPE=CELL,VOICE:4004\r\nEND:VCARD\r\n")
    browser.field("vcard").send_keys(str(cards))
    browser.save("#import")
    book = browser.text("#book")
    assert "Jane Doe" in book and "3003" in book and "Rick Roe" in book and "Front desk" in book
    browser.find("#book a[href*='editadr=1+1'] img").click()
    shown = browser.wait(lambda driver: browser.wait_for_element("[name=name]").get_attribute("value"))
    assert shown in book
    keep_screenshot(browser, "book")
    browser.driver.execute_script("window.left = true")
    browser.find("#book button[name=deladr][value='1 1']").click()
    browser.wait(expected_conditions.alert_is_present()).accept()
    browser.wait(lambda driver: driver.execute_script("return !window.left && document.readyState == 'complete'"))
    assert shown not in browser.text("#book") and len(browser.text("#book")) > 0

    browser.open("security.htm")
    browser.fill(pw_web=PASSWORD, cf_web=PASSWORD)
    browser.save()
    assert not browser.all("#restart-needed")  # a password takes effect at once
    browser.open("network.htm")
    browser.fill(dns_domain="office.example")
    browser.save()
    assert browser.find("#restart-needed").is_displayed()

    assert not unknown_commands(station)
    browser.find("header a.out").click()
    browser.wait_for_element("body.login")
    browser.open("index.htm")
    assert browser.all("body.login")


def test_settings_leave_and_come_back_with_every_password_intact(station, browser, tmp_path):
    log_in_by_keyboard(browser)
    secrets = {("user_pass", 1): ("line1.htm", "pw_user", "pw_userc", "sip-one"),
               ("user_ldap_password", 9): ("ldap9.htm", "pw_ldap", "pw_ldapc", "ldap-nine"),
               ("http_password2", None): ("security.htm", "pw_web2", "cf_web2", "second-web"),
               ("802_1x_password", None): ("network.htm", "pw_8021x", "pw_8021xc", "eap-secret"),
               ("tr69_password", None): ("provisioning.htm", "pw_tr69", "cf_tr69", "acs-secret")}
    for page, field, confirmation, value in secrets.values():
        browser.open(page)
        browser.fill(**{field: value, confirmation: value})
        browser.save()
    stored = {key: station.stored(*key) for key in secrets}
    assert stored == {key: value for key, (_, _, _, value) in secrets.items()}
    assert station.stored("http_password") == PASSWORD

    browser.open("security.htm")  # saved untouched, the masks keep every password
    assert browser.field("pw_web").get_attribute("value") == MASK
    browser.save()
    assert {key: station.stored(*key) for key in secrets} == stored

    browser.open("backup.htm")
    download = browser.fetch(browser.find("#download").get_attribute("href"))
    assert "<settings" in download and MASK in download
    assert not any(value in download for _, _, _, value in secrets.values()) and PASSWORD not in download
    (station.state / "settings.xml").write_text(NO_ACCOUNTS)
    upload = tmp_path / "settings.xml"
    upload.write_text(re.sub(r"(<base_name[^>]*>)velk-z7<", r"\1front-office<", download))
    browser.field("file_settings").send_keys(str(upload))
    browser.save("#upload")
    assert station.stored("base_name") == "front-office"
    assert {key: station.stored(*key) for key in secrets} == stored
    assert station.stored("http_password") == PASSWORD

    browser.open("security.htm")  # emptied and confirmed, a password is gone
    browser.fill(pw_web2="", cf_web2="")
    browser.save()
    assert not station.stored("http_password2") and station.stored("http_password") == PASSWORD


def test_the_login_page_says_that_the_password_was_wrong(station, browser):
    browser.open("login.htm")
    browser.fill(username=ADMIN, password="not-the-password")
    browser.submit("form button[type=submit]")
    assert browser.find("#login-wrong").is_displayed()
    assert "password is wrong" in browser.text("#login-wrong")
    keep_screenshot(browser, "login-wrong")
    browser.fill(username=ADMIN, password=PASSWORD)
    browser.submit("form button[type=submit]")
    browser.wait_for_element("nav.main a.here")
    assert not browser.all("#form-lost")


def test_a_form_sent_after_the_session_ended_is_reported_after_the_next_login(processes, tmp_path, browser):
    short = settings_file(pnp_delay="0", setting_server="http://127.0.0.1:9/", session_timeout="4")
    station = Station(processes, tmp_path, settings=short)
    log_in_by_keyboard(browser)
    browser.open("network.htm")
    station.callhub.expect(r"Session \w+ expired")
    browser.submit("form.save button[type=submit]")
    assert browser.find("#login-ended").is_displayed()
    browser.fill(username=ADMIN, password=PASSWORD)
    browser.submit("form button[type=submit]")
    assert browser.find("#form-lost").is_displayed()
    assert "not saved" in browser.text("#form-lost")
    keep_screenshot(browser, "form-lost")
    browser.open("index.htm")
    assert not browser.all("#form-lost")  # told once


def test_each_save_and_upload_shows_what_the_base_stored_and_what_it_refused(station, browser, tmp_path):
    log_in_by_keyboard(browser)
    browser.open("dect.htm")
    browser.fill(ring_duration="45", pw_pin="12ab", pw_pinc="12ab")
    browser.submit("#pin button[type=submit]")
    assert browser.text("#saved") == "Saved: ring_duration"  # the ring time was stored
    assert "base_pin: must be 4 digits" in browser.text("#refused")
    assert station.stored("ring_duration") == "45" and station.stored("base_pin") == "7294"

    browser.fill(ring_duration="-5")
    browser.submit("#pin button[type=submit]")
    assert "ring_duration: must be a whole number from 1 to 86400" in browser.text("#refused")
    assert station.stored("ring_duration") == "45"
    browser.open("dect.htm")  # told once: the next page is clean
    assert not browser.all("#saved") and not browser.all("#refused")

    browser.open("backup.htm")
    download = browser.fetch(browser.find("#download").get_attribute("href"))
    good = tmp_path / "good.xml"
    good.write_text(re.sub(r"(<ring_duration[^>]*>)45<", r"\g<1>50<", download))
    browser.field("file_settings").send_keys(str(good))
    browser.save("#upload")
    assert browser.text("#saved") == "Saved: ring_duration"  # the rest of the file was as it stood
    assert not browser.all("#refused")
    assert station.stored("ring_duration") == "50" and station.stored("http_password") == PASSWORD

    cut = tmp_path / "cut.xml"
    cut.write_text(re.sub(r"(<ring_duration[^>]*>)50<", r"\g<1>55<", download.replace("</ntp_server>", "")))
    browser.field("file_settings").send_keys(str(cut))
    browser.submit("#upload button[type=submit]")
    assert not browser.all("#saved")
    assert "cut.xml: not well-formed XML" in browser.text("#refused")
    keep_screenshot(browser, "refused-upload")
    assert station.stored("ring_duration") == "50" and station.stored("ntp_server") == "pool.ntp.org"
    assert not page_faults(browser)


def test_the_time_page_saves_again_what_a_preset_filled_in(station, browser):
    log_in_by_keyboard(browser)
    browser.open("time.htm")
    assert "Weekday (1 Sunday … 7 Saturday)" in browser.text("main")
    Select(browser.field("zone_id")).select_by_value("335")  # GMT +1, the last Sundays of March and October
    browser.save()
    assert station.stored("dst_start_week_of_month") == "8" and station.stored("gmt_offset") == "3600"

    browser.open("time.htm")  # every field of the rule goes back as the preset filled it in
    assert browser.field("dst_stop_week_of_month").get_attribute("value") == "8"
    browser.fill(ntp_server="127.0.0.1")
    browser.save()
    assert browser.text("#saved") == "Saved: ntp_server"
    assert not browser.all("#refused")
    assert station.stored("dst_stop_week_of_month") == "8" and station.stored("zone_id") == "335"


def firmware_server(firmware, delay_s=1.5):
    """An HTTP server on loopback that sends the firmware a while after it was asked for it."""
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        connection, _ = listener.accept()
        connection.recv(4096)
        time.sleep(delay_s)
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                           + str(len(firmware)).encode() + b"\r\nConnection: close\r\n\r\n" + firmware)
        connection.close()
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return f"http://127.0.0.1:{listener.getsockname()[1]}/z7.bin"


def test_a_firmware_update_shows_it_works_and_then_its_result(station, browser):
    firmware = b"VELK" + firmware_record("version", "9.1.71") + firmware_record("html/new.htm", "<p>new</p>")
    log_in_by_keyboard(browser)
    browser.open("provisioning.htm")
    browser.fill(url=firmware_server(firmware))
    # What the page shows while it waits, noted where it outlives the page: the browser answers no questions
    # while a form waits for its answer.
    browser.driver.execute_script("""
        const form = document.querySelector('#update form');
        form.addEventListener('submit', () => setTimeout(() => sessionStorage.setItem('waiting',
            [document.getElementById('update-working').hidden, form.querySelector('button').disabled]), 10));""")
    browser.submit("#update button")
    assert browser.find("#update p.saved").is_displayed()
    assert browser.driver.execute_script("return sessionStorage.getItem('waiting')") == "false,true"
    assert (station.state / "version").read_text() == "9.1.71"


def test_the_commands_of_the_pages_answer_on_their_pages(station, browser):
    log_in_by_keyboard(browser)
    station.board.run("pair 2", "^handset 2: registered")

    browser.open("dect.htm")
    browser.submit("button[name=openreg]")
    station.board.process.expect("^radio: registration open$")
    wait_for(lambda: (browser.open("dect.htm"), browser.all("#pairing-open"))[1], "the page to say pairing is open")
    browser.submit("button[name=locate_handsets]")
    station.board.process.expect("^handset 2: paged$")
    browser.submit("button[name=pcm_test]")  # the simulated module leaves the loop test unanswered
    assert browser.find("#looptest p.error").is_displayed()

    browser.open("rss1.htm")
    browser.fill(user_rss_name="News", user_rss_url="http://127.0.0.1:9/news.xml")
    browser.save()
    assert "News" in browser.text("#feeds") and station.stored("user_rss1_name", 1) == "News"
    browser.submit("#feeds button[name=editrss]")
    assert browser.field("user_rss_url").get_attribute("value") == "http://127.0.0.1:9/news.xml"
    browser.fill(user_rss_name="Weather")
    browser.save()
    assert "Weather" in browser.text("#feeds") and "News" not in browser.text("#feeds")
    browser.driver.execute_script("window.left = true")
    browser.find("#feeds button[name=delrss]").click()
    browser.wait(expected_conditions.alert_is_present()).accept()
    browser.wait(lambda driver: driver.execute_script("return !window.left && document.readyState == 'complete'"))
    assert "Weather" not in browser.text("#feeds") and not station.stored("user_rss1_name", 1)

    browser.open("capture.htm")
    browser.submit("button[name=start_pcap]")
    assert browser.find("#capturing").is_displayed()
    browser.submit("button[name=stop_pcap]")
    assert not browser.all("#capturing")

    browser.open("time.htm")
    Select(browser.field("zone_id")).select_by_value("334")
    browser.save()
    assert station.stored("zone_id") == "334"
    browser.find("a[href='time_sync.htm']").click()
    browser.wait_for_element("nav.main a.here[href='time.htm']")

    browser.open("log.htm")
    Select(browser.field("log6")).select_by_value("3")
    browser.save()
    assert station.stored("log", 6) == "3"
    browser.submit("button[name=log]")
    assert "Web interface login" not in browser.text("#log")
    browser.open("dns.htm")
    browser.submit("button[name=dns]")
    assert browser.find("#dns")

    for page in ("log.htm", "dns.htm", "capture.htm", "time.htm", "rss1.htm"):
        browser.open(page)
        assert not page_faults(browser), page
    assert not unknown_commands(station)

    browser.open("restart.htm")
    browser.find("button[name=reboot]").click()
    question = browser.wait(expected_conditions.alert_is_present())
    assert "cannot be undone" not in question.text  # only the factory reset says so
    question.accept()
    browser.wait_for_element("#restarting")
    assert station.callhub.wait() == RESTART_STATUS


def calls_shown(browser):
    """The status page's call lines as (words, start of the duration), or its text for no calls."""
    lines = [item.text for item in browser.all("#calls li") if item.text]
    if not lines:
        return [browser.driver.execute_script(
            "return getComputedStyle(document.getElementById('calls'), '::after').content.replace(/^\"|\"$/g, '')")]
    return [(line.rsplit(", ", 1)[0], line.rsplit(", ", 1)[1][:3]) for line in lines]


def test_a_call_shows_in_the_status_and_the_address_book_downloads(processes, tmp_path, browser):
    station = Station(processes, tmp_path, settings=pbx_settings())
    for handset in NUMBERS:
        station.board.run(f"pair {handset}", f"^handset {handset}: registered")
    wait_for_registered(station.pbx, *(user for user, _, _ in NUMBERS.values()))
    for handset, (_, _, ipui) in NUMBERS.items():
        wait_until_known(station.callhub, handset, ipui)
    log_in_by_keyboard(browser)
    assert calls_shown(browser) == ["No calls at the moment."]
    assert re.fullmatch(r"Registered, renews in \d+ min", browser.text("#identities tbody tr td:nth-child(4)"))
    station.board.run("dial 1 102", "^handset 1: dialling 102$")
    station.board.process.expect('^handset 2: ringing, 101 "')
    browser.open("index.htm")
    assert sorted(calls_shown(browser)) == [("Handset 1: 102, calling", "0:0"), ("Handset 2: 101, ringing", "0:0")]

    browser.open("book1.htm")
    browser.fill(name="Front desk", office="2001")
    browser.save("#entry")
    export = browser.find("#export").get_attribute("href")
    browser.open("book2.htm")  # as another tab of the same session would
    card = browser.fetch(export)
    assert "FN:Front desk" in card and "2001" in card
    assert not unknown_commands(station)


def test_every_page_loads_whole_on_a_desk_and_on_a_phone(station, browser, tmp_path):
    log_in_by_keyboard(browser)
    faults = {}
    for width, height in ((1280, 1000), (390, 844)):
        browser.driver.set_window_size(width, height)
        for page in PAGES:
            browser.open(page)
            keep_screenshot(browser, f"{page.split('.')[0]}-{width}")
            found = page_faults(browser)
            if found:
                faults[f"{page} at {width}"] = found
    assert not faults, "\n".join(f"{page}: {fault}" for page, found in faults.items() for fault in found)
    assert not unknown_commands(station)

    # status.xml is XML for its readers, with a session and without one.
    with_session = ElementTree.fromstring(browser.fetch("status.xml"))
    assert with_session.findtext("mac") and with_session.findtext("uptime")
    with urllib.request.urlopen(WEB + "status.xml") as reply:
        without = ElementTree.fromstring(reply.read())
    assert without.findtext("serial").startswith("SIM0001") and not without.findtext("uptime")
