#!/usr/bin/env python3
"""The polkit action of the tunnel helper: well formed, the action id the package installs, the
helper's installed path as its program, and its texts in the client's five languages."""
import re
import sys
import xml.etree.ElementTree as ET

policy, header = sys.argv[1], sys.argv[2]
failures = []
root = ET.parse(policy).getroot()
actions = root.findall("action")
if [a.get("id") for a in actions] != ["com.kestrune.Vpn.tunnel-helper"]:
    failures.append(f"actions: {[a.get('id') for a in actions]}")
action = actions[0]
installed = re.search(r'installed_helper_path = "([^"]+)"', open(header, encoding="utf-8").read()).group(1)
paths = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
if paths != [installed]:
    failures.append(f"exec.path {paths}, the client starts {installed}")
lang = "{http://www.w3.org/XML/1998/namespace}lang"
for element in ("description", "message"):
    languages = sorted((e.get(lang) or "en") for e in action.findall(element) if (e.text or "").strip())
    if languages != ["en", "ja", "ko", "zh_CN", "zh_TW"]:
        failures.append(f"{element} languages: {languages}")
defaults = action.find("defaults")
if defaults is None or any(defaults.findtext(k) not in ("auth_admin", "auth_admin_keep") for k in ("allow_any", "allow_inactive", "allow_active")):
    failures.append("every caller must authenticate as an administrator")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
