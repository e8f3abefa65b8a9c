#!/usr/bin/python3
"""Reports and the audit dashboard, through the real window: the clinician opens "Analytics & Chart
Export" from the navigation menu and reads the key metrics, then opens "Audit Dashboard", goes to the
deleted records and restores one after its question; the record leaves the list. The pages are checked
for keyboard use, screen readers and contrast in the four themes (screen_check).

  reports_audit.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from sign_in_flows import HOSTED_NAMES, SIGN_IN_BUTTON, SIGNED_IN_S, walk  # noqa: E402

METRIC = "Notes signed this week"
RESTORED = "notes #42"


def sign_in(run, app):
    app.launch(SIGN_IN_BUTTON)
    run.browser.sign_in_as(run.press_sign_in(app), HOSTED_NAMES["clinician"])
    run.accept_documents(app)
    run.expect_home(app, "clinician")


def read_reports(run, app):
    s = app.session
    s.wait_for(role="push button", name="Open navigation menu", timeout=SIGNED_IN_S)
    e2e.open_from_menu(s, "Analytics & Chart Export", "Dashboard")
    s.wait_for(name="Key metrics", timeout=e2e.SHOWN_S)
    s.wait_for(name=METRIC, timeout=e2e.SHOWN_S)
    run.shot(app, "reports")
    e2e.check_screen(app, "reports")
    e2e.go_back(s, "Analytics & Chart Export")
    print("  the key metrics were shown")


def restore_record(run, app):
    s = app.session
    e2e.open_from_menu(s, "Audit Dashboard", "Dashboard")
    s.wait_for(name="System Activities", timeout=e2e.SHOWN_S)
    run.shot(app, "audit-overview")
    e2e.check_screen(app, "audit-overview")
    s.click(role="page tab", name="Deleted Records", timeout=e2e.SHOWN_S)
    s.click(role="push button", name=f"Restore {RESTORED}", timeout=e2e.SHOWN_S)
    s.wait_for(name="Restore Record", timeout=e2e.SHOWN_S)
    run.shot(app, "audit-restore")
    s.click(role="push button", name="Restore")
    e2e.wait_for_announcement(app, "Record restored successfully", e2e.SHOWN_S)
    s.wait_for(role="push button", name=f"Restore {RESTORED}", gone=True, timeout=e2e.SHOWN_S)
    run.shot(app, "audit-restored")
    e2e.check_screen(app, "audit-deleted-records")
    e2e.go_back(s, "Audit Dashboard")
    print("  a deleted record was restored and left the list")


def main():
    def steps(run, app):
        sign_in(run, app)
        read_reports(run, app)
        restore_record(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("reports-audit", steps)


if __name__ == "__main__":
    sys.exit(main())
