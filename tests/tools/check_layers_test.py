#!/usr/bin/env python3
"""The include rule's check on a small tree: what it keeps and what it names as a breach."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


class CheckLayersTest(unittest.TestCase):
    def breaches(self, files: dict[str, str]) -> list[str]:
        with tempfile.TemporaryDirectory() as tmp:
            src = pathlib.Path(tmp)
            for rel, text in files.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_text(text, encoding="utf-8")
            return check_layers.check(src)

    def test_rooms_and_their_foundations(self):
        cases = [
            # (file, its text, the breach's reason or None when kept)
            ("report/run_report.cpp", '#include "log/logger.h"\n#include "settings/config_lookup.h"\n', None),
            ("testcase/ping.cpp", '#include "report/test_figures.h"\n#include "executor/run_context.h"\n', None),
            ("parse/ping.cpp", '#include "log/log_level.h"\n', None),
            ("run/operation_table.cpp", '#include "inspect/precheck.h"\n#include "preset/steps.h"\n', None),
            # A lower room that includes a higher one: the logger calling the report.
            ("log/logger.cpp", '#include "report/run_report.h"\n', "log/ may include only"),
            ("parse/ping.cpp", '#include "log/logger.h"\n', "parse/ may include only"),
            ("remote/ssh_session.cpp", '#include "log/logger.h"\n', "remote/ may include only"),
            ("inspect/compare.cpp", '#include "testcase/ping.h"\n', "inspect/ may include only"),
            ("ui/summary.cpp", '#include "report/run_report.h"\n', "ui/ may include only"),
            # A drawer the rule does not name.
            ("utils/helpers.cpp", '#include "base/trim.h"\n', "has no place in the include rule"),
            ("report/run_report.cpp", "#include <sys/wait.h>\n", "belong in platform/"),
        ]
        for rel, text, reason in cases:
            with self.subTest(file=rel, text=text):
                found = self.breaches({rel: text})
                if reason is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(reason, found[0])
                    self.assertTrue(found[0].startswith(f"src/{rel}:"), found[0])


if __name__ == "__main__":
    unittest.main()
