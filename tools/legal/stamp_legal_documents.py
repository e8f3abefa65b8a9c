#!/usr/bin/env python3
"""Stamps the legal documents the application carries.

Each document under data/assets/legal/ starts with a one-line header,

    <!-- legal-document-meta: {"version": "...", "sha256": "..."} -->

then an empty line, then the body. The application checks the header's hash
against the body before it tells the backend which versions the user accepted,
so any edit of a text must be followed by a new stamp. This script recomputes
each hash, rewrites each header and writes legal-documents-manifest.json to
match.

    tools/legal/stamp_legal_documents.py                       # restamp, keep versions
    tools/legal/stamp_legal_documents.py --version eula=2027-01-15
    tools/legal/stamp_legal_documents.py --check               # verify only; exit 1 when stale

A document without a header is taken as a bare body, so a release can drop in
a new text and stamp it with its version. Python 3 standard library only.
"""

import argparse
import hashlib
import json
import re
import sys
from pathlib import Path

# Slug and file, in the order the application lists them.
DOCUMENTS = [
    ("terms-of-service", "tos.md"),
    ("privacy-policy", "privacy-policy.md"),
    ("eula", "eula.md"),
    ("baa-schedule-a", "baa-schedule-a.md"),
]

ASSET_PREFIX = "assets/legal/"
MANIFEST = "legal-documents-manifest.json"
HEADER = re.compile(r"^<!--\s*legal-document-meta:\s*(\{.*\})\s*-->$")


def default_directory():
    return Path(__file__).resolve().parent.parent.parent / "data" / "assets" / "legal"


def split_document(text):
    """Returns (header object or None, body) of a document's LF text."""
    first_line = text.split("\n", 1)[0].strip()
    match = HEADER.match(first_line)
    if match:
        try:
            meta = json.loads(match.group(1))
        except json.JSONDecodeError:
            meta = None
        if isinstance(meta, dict):
            blank = text.find("\n\n")
            if blank < 0:
                raise SystemExit("header without the empty line after it")
            return meta, text[blank + 2 :]
    return None, text


def body_hash(body):
    return hashlib.sha256(body.encode("utf-8")).hexdigest()


def header_line(version, sha256):
    meta = json.dumps({"version": version, "sha256": sha256}, ensure_ascii=False)
    return "<!-- legal-document-meta: " + meta + " -->"


def read_manifest(directory):
    path = directory / MANIFEST
    if not path.exists():
        return {}
    document = json.loads(path.read_text(encoding="utf-8"))
    entries = {}
    for item in document.get("documents", []):
        if isinstance(item, dict):
            entries[str(item.get("slug", "")).strip()] = item
    return entries


def parse_versions(pairs):
    versions = {}
    known = {slug for slug, _ in DOCUMENTS}
    for pair in pairs:
        slug, sep, version = pair.partition("=")
        if not sep or slug not in known or not version.strip():
            raise SystemExit(f"--version wants SLUG=VERSION with one of {sorted(known)}, got {pair!r}")
        versions[slug] = version.strip()
    return versions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", type=Path, default=default_directory(), help="folder of the documents")
    parser.add_argument("--version", action="append", default=[], metavar="SLUG=VERSION")
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 when a stamp is stale")
    args = parser.parse_args()

    directory = args.dir
    versions = parse_versions(args.version)
    manifest = read_manifest(directory)
    stale = []
    entries = []
    outputs = {}

    for slug, file_name in DOCUMENTS:
        path = directory / file_name
        raw = path.read_bytes().decode("utf-8")
        text = raw.replace("\r\n", "\n")
        meta, body = split_document(text)
        version = versions.get(slug)
        if version is None and meta is not None:
            version = str(meta.get("version", "")).strip() or None
        if version is None:
            version = str(manifest.get(slug, {}).get("version", "")).strip() or None
        if version is None:
            raise SystemExit(f"{file_name}: no version in its header or the manifest; pass --version {slug}=...")

        digest = body_hash(body)
        stamped = header_line(version, digest) + "\n\n" + body
        if stamped != raw:
            stale.append(file_name)
        outputs[path] = stamped

        asset = str(manifest.get(slug, {}).get("toolkitAsset", "")).strip() or ASSET_PREFIX + file_name
        entries.append({"slug": slug, "version": version, "sha256": digest, "toolkitAsset": asset})

    manifest_text = json.dumps({"documents": entries}, indent=2, ensure_ascii=False) + "\n"
    manifest_path = directory / MANIFEST
    if not manifest_path.exists() or manifest_path.read_text(encoding="utf-8") != manifest_text:
        stale.append(MANIFEST)
    outputs[manifest_path] = manifest_text

    if args.check:
        for name in stale:
            print(f"stale: {name}", file=sys.stderr)
        return 1 if stale else 0

    for path, content in outputs.items():
        path.write_bytes(content.encode("utf-8"))
    for name in stale:
        print(f"stamped: {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
