"""A seeded population of realistic scans: names as Windows reports them,
weighted roughly as gaming PCs are found, for the demo and the audience
figures."""
import base64
import json
import random

PROCESSORS = [
    ("AMD Ryzen 5 5600X 6-Core Processor", 12), ("AMD Ryzen 5 3600 6-Core Processor", 10),
    ("Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz", 9), ("12th Gen Intel(R) Core(TM) i5-12400F", 8),
    ("AMD Ryzen 7 5800X3D 8-Core Processor", 6), ("13th Gen Intel(R) Core(TM) i7-13700K", 5),
    ("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", 5), ("Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", 5),
    ("Intel(R) Core(TM) i5-10210U CPU @ 1.60GHz", 4), ("11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", 4),
    ("AMD Ryzen 5 3500U with Radeon Vega Mobile Gfx", 3), ("Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz", 3),
    ("Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz", 3), ("AMD Ryzen 7 7840HS w/ Radeon 780M Graphics", 3),
    ("Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz", 2), ("Intel(R) Celeron(R) N4020 CPU @ 1.10GHz", 2),
    ("Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz", 1), ("Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", 1),
]
ADAPTERS = [
    ("NVIDIA GeForce RTX 3060", 12), ("NVIDIA GeForce GTX 1650", 9), ("NVIDIA GeForce RTX 4060", 7),
    ("NVIDIA GeForce GTX 1060 6GB", 6), ("AMD Radeon RX 580 Series", 5), ("AMD Radeon RX 6600", 5),
    ("Intel(R) UHD Graphics 620", 5), ("Intel(R) Iris(R) Xe Graphics", 5),
    ("Intel(R) UHD Graphics, NVIDIA GeForce RTX 3050 Laptop GPU", 4), ("NVIDIA GeForce GTX 1050 Ti", 4),
    ("AMD Radeon(TM) Graphics", 3), ("NVIDIA GeForce GTX 750 Ti", 2), ("AMD Radeon RX 6500 XT", 2),
    ("Microsoft Basic Display Adapter", 1), ("NVIDIA GeForce RTX 4090", 1),
]
MEMORY = [(7.9, 3), (15.9, 10), (31.9, 6), (3.9, 1), (63.9, 1)]
WINDOWS = [("Microsoft Windows 11 Home", 10, 5), ("Microsoft Windows 11 Pro", 10, 4),
           ("Microsoft Windows 10 Home", 10, 4), ("Microsoft Windows 10 Pro", 10, 3)]


def pick(generator, weighted):
    return generator.choices(weighted, weights=[w for *_, w in weighted])[0]


def scans(count, seed=7):
    """`count` upload documents, the same for the same seed."""
    generator = random.Random(seed)
    for n in range(count):
        os_name, major, _ = pick(generator, WINDOWS)
        gpu = pick(generator, ADAPTERS)[0]
        hardware = {
            "Platform": "Windows", "OS": os_name, "Arch": "64-bit",
            "CPU": pick(generator, PROCESSORS)[0], "GPU": gpu,
            "DirectX": "" if gpu.startswith("Microsoft Basic") else "11.0+",
            "RamGB": pick(generator, MEMORY)[0],
            "Disks": [{"Name": "C:", "FreeGB": round(generator.uniform(5, 900), 1)}],
            "WindowsMajor": major, "WindowsClient": True, "NativeX64": generator.random() > 0.01,
            "Desktop": generator.random() > 0.35}
        scan_id = base64.urlsafe_b64encode(generator.randbytes(32)).decode().rstrip("=")
        yield json.dumps({"scanId": scan_id, "hardware": hardware}, separators=(",", ":")).encode()
