#!/usr/bin/env python3
"""Runs the examples of the README's section "Using the host" against the
programs of a build, as a user who follows the section would.

Convention of the section's examples (say so in the section too):
- A fenced block whose info string is console, sh, shell or bash is an
  example; other fenced blocks (xml, text, ...) are only shown.
- In an example, a line that starts with "$ " is a command. It goes on over
  the next lines while a line ends with a backslash, and, when it holds a
  here-document ("<<EOF", "<<'EOF'", "<<-EOF"), up to the line that ends it.
- The lines after a command up to the next command are what the command
  prints on stdout, all of it, line by line. A command with no lines after it
  is not checked for output. stderr (warnings, information lines) is never
  checked.
- Every command must exit with status 0.

All examples run in order in one fresh temporary folder (so a later block
can use the files an earlier one made), each command through
`bash -o pipefail -c` with the build's programs first on PATH and REPO
naming the repository, as the section tells a user to set them. Every
subcommand that `kestro --help` lists must appear in the section, in an
example as "kestro <name>" or as the first cell of a table row.

Exit status 0 when all holds; 1 with one line per failure, each naming the
README line of the command; 2 for a usage error or a section without
examples.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SECTION = "## Using the host"
SHELL_INFO = {"console", "sh", "shell", "bash"}
HEREDOC = re.compile(r"<<(-?)\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\2")
COMMAND_TIMEOUT = 300


class Step:
    def __init__(self, line, command):
        self.line = line  # README line number of the command's first line
        self.command = command
        self.expected = []


def section_lines(readme):
    """The section's lines as (line number, text), up to the next heading of its level or above."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = None
    fenced = False
    for i, text in enumerate(lines):
        if re.match(r"\s*```", text):
            fenced = not fenced
        elif fenced:
            continue
        elif start is None and text.strip() == SECTION:
            start = i + 1
        elif start is not None and re.match(r"#{1,2} ", text):
            return [(n + 1, lines[n]) for n in range(start, i)]
    if start is None:
        return []
    return [(n + 1, lines[n]) for n in range(start, len(lines))]


def example_blocks(lines):
    """Each example block as a list of (line number, text); a malformed block raises ValueError."""
    blocks = []
    block = None
    for number, text in lines:
        fence = re.match(r"\s*```(.*)$", text)
        if fence and block is None:
            info = fence.group(1).strip().split()
            block = [] if info and info[0] in SHELL_INFO else "shown"
            opened = number
        elif fence:
            if block != "shown":
                blocks.append(block)
            block = None
        elif block is not None and block != "shown":
            block.append((number, text))
    if block is not None:
        raise ValueError(f"line {opened}: a fenced block is never closed")
    return blocks


def steps_of(block):
    """The commands of one example block with the output they show."""
    steps = []
    i = 0
    while i < len(block):
        number, text = block[i]
        i += 1
        if not text.startswith("$ "):
            if not steps:
                raise ValueError(f"line {number}: an example must start with a \"$ \" command line")
            steps[-1].expected.append(text)
            continue
        command = text[2:]
        while command.endswith("\\") and i < len(block):
            command += "\n" + block[i][1]
            i += 1
        heredoc = HEREDOC.search(command)
        if heredoc:
            end = heredoc.group(3)
            strip_tabs = heredoc.group(1) == "-"
            while True:
                if i >= len(block):
                    raise ValueError(f"line {number}: the here-document {end} is never ended")
                body = block[i][1]
                i += 1
                command += "\n" + body
                if (body.lstrip("\t") if strip_tabs else body) == end:
                    break
        steps.append(Step(number, command))
    return steps


def subcommands(kestro):
    """The subcommands `kestro --help` lists."""
    text = subprocess.run([kestro, "--help"], capture_output=True, text=True, check=True).stdout
    names = []
    listing = False
    for line in text.split("\n"):
        if line.startswith("Subcommands:"):
            listing = True
        elif listing and line.startswith("  "):
            names.append(line.split()[0])
        elif listing and line.strip():
            listing = False
    return names


def missing_subcommands(lines, blocks, names):
    example_text = "\n".join(text for block in blocks for _, text in block)
    table_cells = set()
    for _, text in lines:
        cell = re.match(r"\|\s*`([^`]+)`\s*\|", text)
        if cell:
            table_cells.add(cell.group(1))
    return [
        name
        for name in names
        if not re.search(r"\bkestro " + re.escape(name) + r"(\s|$)", example_text)
        and name not in table_cells
        and "kestro " + name not in table_cells
    ]


def short(text, lines=5):
    kept = text.rstrip("\n").split("\n")[-lines:]
    return " | ".join(kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("readme", help="the README.md to read")
    parser.add_argument(
        "--bin",
        action="append",
        required=True,
        help="a folder of the build's programs (kestro, kestro_sofgen), put first on PATH; repeat",
    )
    parser.add_argument("--repo", help="the repository the examples name as $REPO (default: the README's folder)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and say where it is")
    args = parser.parse_args()

    readme = os.path.abspath(args.readme)
    lines = section_lines(readme)
    try:
        blocks = example_blocks(lines)
        steps = [step for block in blocks for step in steps_of(block)]
    except ValueError as error:
        print(f"{args.readme}: {error}", file=sys.stderr)
        return 2
    if not steps:
        print(f"{args.readme}: no example under \"{SECTION}\"", file=sys.stderr)
        return 2

    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.abspath(b) for b in args.bin] + [env.get("PATH", "")])
    env["REPO"] = os.path.abspath(args.repo) if args.repo else os.path.dirname(readme)
    kestro = shutil.which("kestro", path=env["PATH"])
    if kestro is None:
        print("no kestro on the PATH given with --bin", file=sys.stderr)
        return 2

    failures = [
        f"{args.readme}: subcommand \"{name}\" of kestro --help appears in no example and no table row of \"{SECTION}\""
        for name in missing_subcommands(lines, blocks, subcommands(kestro))
    ]
    folder = tempfile.mkdtemp(prefix="readme_examples_")
    try:
        for step in steps:
            where = f"{args.readme}:{step.line}: $ {step.command.split(chr(10))[0]}"
            try:
                run = subprocess.run(
                    ["bash", "-o", "pipefail", "-c", step.command],
                    cwd=folder,
                    env=env,
                    capture_output=True,
                    text=True,
                    timeout=COMMAND_TIMEOUT,
                )
            except subprocess.TimeoutExpired:
                failures.append(f"{where}: no end after {COMMAND_TIMEOUT} s")
                break
            if run.returncode != 0:
                failures.append(f"{where}: exit status {run.returncode}: {short(run.stderr)}")
                # What follows needs this command's files.
                break
            if not step.expected:
                continue
            printed = run.stdout.split("\n")
            if printed and printed[-1] == "":
                printed.pop()
            for n in range(max(len(printed), len(step.expected))):
                shown = step.expected[n] if n < len(step.expected) else None
                got = printed[n] if n < len(printed) else None
                if shown != got:
                    failures.append(
                        f"{where}: output line {n + 1}: the README shows "
                        + ("nothing" if shown is None else f"\"{shown}\"")
                        + ", the command printed "
                        + ("nothing" if got is None else f"\"{got}\"")
                    )
                    break
    finally:
        if args.keep:
            print(f"the examples' folder: {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print(f"{len(steps)} commands of {len(blocks)} examples ran as the README shows them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
