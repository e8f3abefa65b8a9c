#!/usr/bin/python3
"""A patient's care team, through the real window: the clinician signs in and opens Ada Example's
notes workspace from her chart. Its "Care Team" tab shows her team; "Invite clinician" searches the
directory, one clinician is chosen and "Send invitation" sends it, and the invitation is cancelled
again after its question. On Hana Okoye's tab, the invitation whose chart needs confirmation is
opened, "This is the correct patient" ticked and "Confirm and join" joins her team. On Cleo Tester's
chart, whose team the clinician left, "Start New" asks "Continue treatment and rejoin Care Team?", and
the rejoin goes on to the new encounter. The backend holds each change. The tab's overview, the
invite view, the received invitation, the cancel question and the new-encounter check are checked
for keyboard use, screen readers and contrast in the four themes (screen_check), switched in place.

  care_team.py --app BIN/NolderParvex --backend BIN/np_contract_backend --certs DEV_CERTS --out DIR

Exit codes: 0 passed, 1 failed, 3 accessibility findings, 77 skipped (the reason is printed).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_support as e2e  # noqa: E402
from e2e_support import Failure  # noqa: E402
from patient_search import SEARCH_BOX, open_patient_search, search_for  # noqa: E402
from sign_in_flows import walk  # noqa: E402

# Ada Example ("patient-1"): a team the clinician belongs to. Hana Okoye ("patient-8"): a team that
# invited the clinician three times, once for each state of its chart's connection, in that order:
# verified, needing confirmation, conflicting. Cleo Tester ("patient-3"): a team the clinician left.
ADA = ("Ada", "Ada Example", "patient-1")
HANA = ("Hana", "Hana Okoye", "patient-8")
CLEO = ("Cleo", "Cleo Tester", "patient-3")
CREATE = {"role": "push button", "name": "Create New Encounter and Note"}
NOTES_ENTRY = {"role": "push button", "name": "Notes"}
CARE_TEAM_TAB = {"role": "page tab", "name": "Care Team"}
MEMBERS = "Current members"
INVITE = {"role": "push button", "name": "Invite clinician"}
SEARCH_FIELD = "Find an active clinician"
SEARCH = {"role": "push button", "name": "Search clinicians"}
# The directory's stand-in clinicians are "Dr. Search Result 01" to "23"; 01 left Ada's team.
QUERY = "Search Result"
INVITEE = "Dr. Search Result 02"
SEND = {"role": "push button", "name": "Send invitation"}
CANCEL_QUESTION = "Cancel this invitation?"
RECEIVED = {"role": "push button", "name": "Invitation from Dr. Rosa Alvarez, Heart Partners"}
CORRECT_PATIENT = {"role": "check box", "name": "This is the correct patient"}
JOIN = {"role": "push button", "name": "Confirm and join"}
CHOOSER = "Resume existing encounter?"
GATE = "Continue treatment and rejoin Care Team?"
REJOIN = {"role": "push button", "name": "Continue and rejoin Care Team"}
NEW_NOTE = "Choose documentation mode"
# The mode banner and the app bar, over which a page scrolls.
APP_BAR = 110
CHART_S = 30
SAVE_S = 15


def show(app, **selector):
    """Scrolls the page to the control, as the screen check may have left it anywhere."""
    app.session.find(showing=False, timeout=e2e.SHOWN_S, **selector)
    return e2e.reveal(app.session, notches=2, tries=40, covered_top=APP_BAR, **selector)


def press(app, **selector):
    show(app, **selector)
    app.session.click(**selector)


def open_chart(app, patient):
    s = app.session
    query, name, _ = patient
    search_for(app, query)
    s.click(role="push button", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(role="page tab", name=name, timeout=e2e.SHOWN_S)
    s.wait_for(timeout=CHART_S, **CREATE)


def back_to_search(app, *leaving):
    for page in leaving:
        e2e.go_back(app.session, page)
    app.session.wait_for(role="text", name=SEARCH_BOX, timeout=e2e.SHOWN_S)


def open_care_team(app, patient):
    s = app.session
    name = patient[1]
    open_chart(app, patient)
    press(app, **NOTES_ENTRY)
    s.wait_for(role="page tab", name=f"{name} notes", timeout=CHART_S)
    s.click(timeout=e2e.SHOWN_S, **CARE_TEAM_TAB)
    s.wait_for(name=MEMBERS, showing=False, timeout=CHART_S)


def team_on_server(run, patient):
    return run.backend._call(f"/contract-control/care-team/charts/{patient[2]}")


def operations(run, patient):
    return [mutation.get("operation") for mutation in team_on_server(run, patient).get("received", [])]


def invite_and_cancel(run, app):
    s = app.session
    open_care_team(app, ADA)
    s.wait_for(timeout=e2e.SHOWN_S, **INVITE)
    run.shot(app, "care-team")
    e2e.check_screen(app, "care-team")
    print("  Ada Example's notes workspace showed her Care Team")

    press(app, **INVITE)
    s.wait_for(role="text", name=SEARCH_FIELD, timeout=e2e.SHOWN_S)
    s.type(role="text", name=SEARCH_FIELD, text=QUERY, keys=True)
    press(app, **SEARCH)
    chosen = {"role": "radio button", "name": INVITEE}
    s.wait_for(showing=False, timeout=SAVE_S, **chosen)
    press(app, **chosen)
    show(app, **SEND)
    if "checked" not in s.find(showing=False, **chosen).states:
        raise Failure(f"{INVITEE} is not announced as chosen after the click")
    run.shot(app, "care-team-invite")
    e2e.check_screen(app, "care-team-invite")
    press(app, **SEND)
    cancel = {"role": "push button", "name": f"Cancel invitation to {INVITEE}"}
    s.wait_for(showing=False, timeout=SAVE_S, **cancel)
    if "invite" not in operations(run, ADA):
        raise Failure(f"the backend received no invitation: {operations(run, ADA)}")
    print(f"  {INVITEE} was found, chosen and invited")

    press(app, **cancel)
    s.wait_for(name=CANCEL_QUESTION, timeout=e2e.SHOWN_S)
    run.shot(app, "care-team-cancel-question")
    e2e.check_screen(app, "care-team-cancel-question", dialog=CANCEL_QUESTION, cancel="Cancel",
                     cancelled=e2e.shows(app, name=CANCEL_QUESTION, gone=True))
    s.wait_for(name=CANCEL_QUESTION, gone=True, timeout=e2e.SHOWN_S)
    if "cancel" in operations(run, ADA):
        raise Failure("closing the question cancelled the invitation")
    press(app, **cancel)
    s.click(role="push button", name="Cancel invitation", timeout=e2e.SHOWN_S)
    s.wait_for(name=CANCEL_QUESTION, gone=True, timeout=e2e.SHOWN_S)
    s.wait_for(gone=True, timeout=SAVE_S, **cancel)
    if "cancel" not in operations(run, ADA):
        raise Failure(f"the backend received no cancellation: {operations(run, ADA)}")
    print(f"  the invitation to {INVITEE} was cancelled after its question")
    back_to_search(app, f"{ADA[1]} notes", ADA[1])


def confirm_and_join(run, app):
    s = app.session
    open_care_team(app, HANA)
    # The second of the three invitations is the one whose chart needs confirming.
    received = dict(RECEIVED, index=1)
    press(app, **received)
    s.wait_for(showing=False, timeout=SAVE_S, **CORRECT_PATIENT)
    run.shot(app, "care-team-received")
    # Qt 6.4 tells no screen reader a control is disabled; the check finds "Confirm and join" left out
    # of the keyboard order until the chart is confirmed.
    e2e.check_screen(app, "care-team-received", disabled=(JOIN["name"],))
    press(app, **CORRECT_PATIENT)
    press(app, **JOIN)
    s.wait_for(role="push button", name="Leave Care Team", showing=False, timeout=SAVE_S)
    accepted = [m for m in team_on_server(run, HANA).get("received", []) if m.get("operation") == "accept"]
    if len(accepted) != 1:
        raise Failure(f"the backend received {len(accepted)} acceptances, not one")
    run.shot(app, "care-team-joined")
    print("  the invitation needing confirmation was confirmed and joined")
    back_to_search(app, f"{HANA[1]} notes", HANA[1])


def open_gate(app):
    s = app.session
    press(app, **CREATE)
    # An open encounter is offered first; the new one is asked for past it.
    s.wait_for(name=rf"^({re.escape(CHOOSER)}|{re.escape(GATE)})$", regex=True, timeout=CHART_S)
    if s.find_all(name=CHOOSER):
        s.click(role="push button", name="Start New", timeout=e2e.SHOWN_S)
    s.wait_for(name=GATE, timeout=CHART_S)
    s.wait_for(timeout=e2e.SHOWN_S, **REJOIN)


def rejoin_through_gate(run, app):
    s = app.session
    open_chart(app, CLEO)
    open_gate(app)
    run.shot(app, "care-team-gate")
    e2e.check_screen(app, "care-team-gate", dialog=GATE, cancel="Cancel",
                     cancelled=e2e.shows(app, name=GATE, gone=True))
    s.wait_for(name=GATE, gone=True, timeout=e2e.SHOWN_S)
    if "rejoin" in operations(run, CLEO):
        raise Failure("closing the question rejoined the team")
    open_gate(app)
    s.click(timeout=e2e.SHOWN_S, **REJOIN)
    s.wait_for(name=NEW_NOTE, timeout=CHART_S)
    if operations(run, CLEO) != ["rejoin"]:
        raise Failure(f"the backend received {operations(run, CLEO)}, not one rejoin")
    run.shot(app, "care-team-rejoined")
    print("  \"Start New\" asked first, rejoined the team and opened the new encounter")
    e2e.go_back(s, NEW_NOTE)
    s.wait_for(timeout=e2e.SHOWN_S, **CREATE)


def main():
    def steps(run, app):
        open_patient_search(run, app)
        invite_and_cancel(run, app)
        confirm_and_join(run, app)
        rejoin_through_gate(run, app)
        run.quit_signs_out(app, "clinician")

    return walk("care-team", steps)


if __name__ == "__main__":
    sys.exit(main())
