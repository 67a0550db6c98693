"""Makes a fresh virtual environment, installs the built wheel into it from
the build tree alone (no index), and runs the environment's interpreter with
the arguments after "--"."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import venv

p = argparse.ArgumentParser()
p.add_argument("--wheel-dir", required=True)
p.add_argument("--venv", required=True)
p.add_argument("--system-site-packages", action="store_true")
p.add_argument("args", nargs=argparse.REMAINDER)
a = p.parse_args()
args = a.args[1:] if a.args[:1] == ["--"] else a.args

wheels = glob.glob(os.path.join(a.wheel_dir, "icvkit-*.whl"))
if len(wheels) != 1:
    sys.exit(f"venv_run: expected one wheel in {a.wheel_dir}, found {wheels}")
shutil.rmtree(a.venv, ignore_errors=True)
venv.create(a.venv, with_pip=True, system_site_packages=a.system_site_packages)
py = os.path.join(a.venv, "bin", "python")
subprocess.run([py, "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                "--disable-pip-version-check", wheels[0]], check=True)
# Away from the source tree, so that only the installed package is imported.
env = dict(os.environ)
env.pop("PYTHONPATH", None)
env.pop("ICVKIT_MODULE_PATH", None)
sys.exit(subprocess.run([py, *args], cwd=a.venv, env=env).returncode)
