# Packs the package as CMake staged it (the extension, the host library, the
# modules and the transliteration plug-in already built) into a wheel for
# the interpreter that runs this; nothing is compiled here.
import os

from setuptools import setup
from setuptools.dist import Distribution


class BinaryDistribution(Distribution):
    # Built files inside: the wheel is tagged for this interpreter and machine.
    def has_ext_modules(self):
        return True


setup(
    name="icvkit",
    version=os.environ["ICVKIT_VERSION"],
    description="Korean character-set conversion through icvkit's converter modules",
    packages=["icvkit"],
    package_data={"icvkit": ["*.so", "*.so.*", "modules/*.so"]},
    include_package_data=False,
    zip_safe=False,
    distclass=BinaryDistribution,
    python_requires=">=3.9",
)
