"""The CI workflow and the macOS job's scripts, checked here since no Mac is reachable: the job's
steps in their order, the Xcode choice of scripts/macos/ci.sh over fake Xcode folders, and the
bash that macOS ships (3.2) in every script the Mac runs.

Run: python3 -m unittest tests/ci/macos_ci_test.py (from the checkout), or through CTest.
"""

import json
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parents[2]
CI_SH = ROOT / "scripts/macos/ci.sh"

# The current major version of each action the workflow uses; the Node 20 ones are gone from
# GitHub's runners.
ACTION_MAJORS = {"actions/checkout": 7, "actions/cache": 6}

# Commands that start vcpkg, directly or through scripts/macos/setup.sh.
RUNS_VCPKG = re.compile(r"scripts/test\.sh|scripts/run\.sh|setup\.sh|ci\.sh (bundle|app-answers)")


def workflow():
    with open(ROOT / ".github/workflows/ci.yml", encoding="utf-8") as f:
        return yaml.safe_load(f)


def step_text(step):
    return step.get("run", "") + " " + step.get("uses", "")


class WorkflowTest(unittest.TestCase):
    def setUp(self):
        self.jobs = workflow()["jobs"]
        self.mac = self.jobs["macos"]
        self.steps = self.mac["steps"]

    def index_of(self, predicate, what):
        found = [i for i, step in enumerate(self.steps) if predicate(step)]
        self.assertTrue(found, f"the macOS job has no step that {what}")
        return found[0]

    def test_both_jobs_run_the_readmes_test_command_on_a_runner_that_exists(self):
        self.assertEqual(self.mac["runs-on"], "macos-15-intel")
        for name, job in self.jobs.items():
            with self.subTest(job=name):
                self.assertTrue(any("bash scripts/test.sh" in s.get("run", "") for s in job["steps"]))

    def test_every_action_is_at_its_current_major_version(self):
        seen = set()
        for name, job in self.jobs.items():
            for step in job["steps"]:
                if "uses" not in step:
                    continue
                action, _, version = step["uses"].partition("@")
                with self.subTest(job=name, uses=step["uses"]):
                    self.assertIn(action, ACTION_MAJORS, "an action this test does not know")
                    self.assertEqual(version, f"v{ACTION_MAJORS[action]}")
                seen.add(action)
        self.assertEqual(seen, set(ACTION_MAJORS))

    def test_gatekeeper_is_never_switched_only_its_status_printed(self):
        for name, job in self.jobs.items():
            for step in job["steps"]:
                text = step_text(step)
                with self.subTest(job=name, step=step.get("name", text)):
                    self.assertNotRegex(text, r"master-(en|dis)able|global-(en|dis)able")
                    self.assertNotRegex(text, r"ci\.sh gatekeeper( |$)")
        status = self.index_of(lambda s: "ci.sh gatekeeper-status" in s.get("run", ""),
                               "prints Gatekeeper's state")
        contract = self.index_of(lambda s: "-L contract" in s.get("run", ""),
                                 "runs the contract tests")
        self.assertLess(status, contract, "the state is printed before the contract tests")

    def test_vcpkg_finds_its_binary_cache_keyed_on_the_pinned_baseline(self):
        cache_dir = self.mac["env"]["VCPKG_DEFAULT_BINARY_CACHE"]
        baseline = self.index_of(lambda s: "ci.sh vcpkg-baseline" in s.get("run", ""),
                                 "reads the baseline")
        baseline_id = self.steps[baseline]["id"]
        self.assertIn('>>"$GITHUB_OUTPUT"', self.steps[baseline]["run"])
        cache = self.index_of(lambda s: s.get("uses", "").startswith("actions/cache@"),
                              "restores the cache")
        with_ = self.steps[cache]["with"]
        self.assertEqual(cache_dir, "${{ github.workspace }}/" + with_["path"])
        self.assertIn("${{ steps.%s.outputs.baseline }}" % baseline_id, with_["key"])
        self.assertLess(baseline, cache)
        made = self.index_of(
            lambda s: s.get("run", "").strip() == 'mkdir -p "$VCPKG_DEFAULT_BINARY_CACHE"',
            "creates the binary cache folder")
        first_vcpkg = self.index_of(lambda s: RUNS_VCPKG.search(s.get("run", "")), "runs vcpkg")
        self.assertLess(cache, made, "the folder is made after the restore, so a miss has it too")
        self.assertLess(made, first_vcpkg)

    def test_every_ci_sh_command_the_job_runs_exists(self):
        script = CI_SH.read_text(encoding="utf-8")
        commands = set(re.findall(r"^  ([a-z-]+)\)", script, re.M))
        for step in self.steps:
            for command in re.findall(r"ci\.sh ([a-z-]+)", step.get("run", "")):
                with self.subTest(command=command):
                    self.assertIn(command, commands)


class VcpkgManifestTest(unittest.TestCase):
    def test_the_baseline_is_a_commit_and_ci_sh_reads_the_same(self):
        manifest = json.loads((ROOT / "vcpkg.json").read_text(encoding="utf-8"))
        baseline = manifest.get("builtin-baseline", "")
        self.assertRegex(baseline, r"^[0-9a-f]{40}$")
        out = subprocess.run(["bash", str(CI_SH), "vcpkg-baseline"], capture_output=True,
                             text=True, check=True).stdout
        self.assertEqual(out, f"baseline={baseline}\n")


class NewestXcodeTest(unittest.TestCase):
    """The folders as GitHub's macOS images name them; links stand for the images' aliases."""

    def choose(self, folders, links=(), files=()):
        with tempfile.TemporaryDirectory() as tmp:
            apps = Path(tmp)
            for name in folders:
                (apps / name / "Contents").mkdir(parents=True)
            for name, target in links:
                (apps / name).symlink_to(target)
            for name in files:
                (apps / name).write_text("not an app\n")
            run = subprocess.run(["bash", str(CI_SH), "newest-xcode", str(apps)],
                                 capture_output=True, text=True)
            chosen = run.stdout.strip()
            return run.returncode, (Path(chosen).name if chosen else ""), run.stderr

    def test_picks_the_newest_release_of_16_or_later(self):
        cases = [
            # folders, links, files, chosen
            (["Xcode_15.4.app", "Xcode_16.app", "Xcode_16.4.app", "Xcode_26.0.app",
              "Xcode_26.1.1.app"], [], [], "Xcode_26.1.1.app"),
            # numbers, not text: 26.10 after 26.9, and 16 after 9
            (["Xcode_26.9.app", "Xcode_26.10.app"], [], [], "Xcode_26.10.app"),
            (["Xcode_9.4.app", "Xcode_16.app"], [], [], "Xcode_16.app"),
            (["Xcode_16.app", "Xcode_16.0.1.app"], [], [], "Xcode_16.0.1.app"),
            # betas, release candidates, the default's link and plain files are left out
            (["Xcode_16.4.app", "Xcode_26.2_beta_2.app", "Xcode_26.3_Release_Candidate.app"],
             [("Xcode.app", "Xcode_16.4.app")], ["Xcode_27.app"], "Xcode_16.4.app"),
            # an alias link of the same version chooses that version
            (["Xcode_26.1.1.app"], [("Xcode_26.1.app", "Xcode_26.1.1.app")], [],
             "Xcode_26.1.1.app"),
        ]
        for folders, links, files, chosen in cases:
            with self.subTest(folders=folders):
                status, name, err = self.choose(folders, links, files)
                self.assertEqual((status, name), (0, chosen), err)

    def test_without_xcode_16_it_stops_and_says_so(self):
        for folders in ([], ["Xcode_15.4.app", "Xcode_14.3.1.app"], ["Xcode.app"]):
            with self.subTest(folders=folders):
                status, name, err = self.choose(folders)
                self.assertEqual((status, name), (1, ""))
                self.assertIn("no Xcode 16 or later in", err)


class PackageTest(unittest.TestCase):
    """The release script refuses a release that pins no team before it builds anything."""

    def run_package(self, args, team):
        env = {k: v for k, v in os.environ.items() if k != "TOLVANE_TEAM_ID"}
        if team is not None:
            env["TOLVANE_TEAM_ID"] = team
        return subprocess.run(["bash", str(ROOT / "scripts/macos/package.sh"), *args],
                              capture_output=True, text=True, env=env)

    def test_a_release_pins_a_team_unless_asked_not_to(self):
        mac_only = "this runs on a Mac only"
        cases = [
            # args, TOLVANE_TEAM_ID, the refusal (mac_only: the team check let it through)
            (["IDENTITY", "PROFILE"], None, "TOLVANE_TEAM_ID is not set: a release that pins "
             "no team installs any developer's notarized app"),
            (["IDENTITY", "PROFILE"], "", "TOLVANE_TEAM_ID is not set"),
            (["--unpinned", "IDENTITY", "PROFILE"], "ABCDE12345", "contradict each other"),
            (["IDENTITY", "PROFILE"], "ABCDE12345", mac_only),
            (["--unpinned", "IDENTITY", "PROFILE"], None, mac_only),
        ]
        for args, team, refusal in cases:
            with self.subTest(args=args, team=team):
                run = self.run_package(args, team)
                self.assertEqual(run.returncode, 1)
                self.assertIn(refusal, run.stderr)


class MakeImageTest(unittest.TestCase):
    """The release script's hdiutil create, tried again only while macOS answers busy."""

    def make(self, busy, then):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "bin").mkdir()
            hdiutil = tmp / "bin/hdiutil"
            # Fails busy `busy` times, then answers `then`; refuses an image left from before.
            hdiutil.write_text(
                "#!/bin/sh\n"
                f"n=$(cat '{tmp}/runs' 2>/dev/null || echo 0); n=$((n + 1)); echo $n > '{tmp}/runs'\n"
                'for last; do :; done\n'
                '[ -e "$last" ] && { echo "hdiutil: create failed - File exists" >&2; exit 1; }\n'
                'echo partial > "$last"\n'
                f'if [ "$n" -le {busy} ]; then echo "hdiutil: create failed - Resource busy" >&2; exit 1; fi\n'
                + ('echo image > "$last"\n' if then == "ok" else f'echo "{then}" >&2; exit 1\n'))
            hdiutil.chmod(0o755)
            env = dict(os.environ, PATH=f"{tmp}/bin:{os.environ['PATH']}", HDIUTIL_BUSY_PAUSE="0",
                       HDIUTIL_BUSY_TRIES="4")
            run = subprocess.run(["bash", str(ROOT / "scripts/macos/make_image.sh"),
                                  str(tmp / "out.dmg"), "-srcfolder", str(tmp)],
                                 capture_output=True, text=True, env=env)
            runs = int((tmp / "runs").read_text())
            made = (tmp / "out.dmg").exists() and (tmp / "out.dmg").read_text() == "image\n"
            return run.returncode, runs, made, run.stderr

    def test_tries_again_only_while_busy(self):
        cases = [
            # busy tries, then, status, runs, image made
            (0, "ok", 0, 1, True),
            (2, "ok", 0, 3, True),
            (9, "ok", 1, 4, False),
            (0, "hdiutil: create failed - No space left on device", 1, 1, False),
            (1, "hdiutil: create failed - Permission denied", 1, 2, False),
        ]
        for busy, then, status, runs, made in cases:
            with self.subTest(busy=busy, then=then):
                got = self.make(busy, then)
                self.assertEqual(got[:3], (status, runs, made), got[3])


class Bash32Test(unittest.TestCase):
    """macOS's /bin/bash is 3.2, and the runner's bash is that one: these forms came later."""

    SCRIPTS = ["scripts/test.sh", "scripts/run.sh", "scripts/macos/ci.sh",
               "scripts/macos/setup.sh", "scripts/macos/package.sh",
               "scripts/macos/make_image.sh"]
    LATER = {
        r"\b(declare|local|typeset|readonly) +-[a-zA-Z]*A": "associative arrays (bash 4)",
        r"\b(mapfile|readarray)\b": "mapfile (bash 4)",
        r"\$\{[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?(,,?|\^\^?)[}]": "case changes (bash 4)",
        r"\b(declare|local) +-[a-zA-Z]*n": "name references (bash 4.3)",
        r"\[\[ +-v ": "[[ -v ]] (bash 4.2)",
        r"\|&|&>>": "|& and &>> (bash 4)",
        r"\bcoproc\b": "coproc (bash 4)",
        r"\$\{[A-Za-z_][A-Za-z0-9_]*\[-[0-9]+\]\}": "negative array indexes (bash 4.3)",
        r"\$\{[A-Za-z_][A-Za-z0-9_]*@[QEPAa]\}": "${var@op} (bash 4.4)",
    }

    def test_the_macs_scripts_use_nothing_bash_3_2_lacks(self):
        for script in self.SCRIPTS:
            lines = (ROOT / script).read_text(encoding="utf-8").splitlines()
            for number, line in enumerate(lines, 1):
                code = line.split(" #", 1)[0] if not line.lstrip().startswith("#") else ""
                for pattern, what in self.LATER.items():
                    with self.subTest(script=script, line=number):
                        self.assertNotRegex(code, pattern, f"{what}: {line.strip()}")

    def test_the_check_sees_each_later_form(self):
        samples = ["declare -A seen", "mapfile -t lines < f", 'echo "${name,,}"',
                   "local -n ref=x", "[[ -v name ]]", "cmd |& tee log", "coproc worker",
                   'echo "${parts[-1]}"', 'echo "${text@Q}"']
        for sample in samples:
            with self.subTest(sample=sample):
                self.assertTrue(any(re.search(p, sample) for p in self.LATER), sample)


if __name__ == "__main__":
    unittest.main()
