# Calls ServiceTest through zeep: argv = base URL, CA file, then optionally certificate and key.
# Prints the result code; exits non-zero when the call fails.
import sys

import requests
import zeep
from zeep.transports import Transport

base, ca = sys.argv[1], sys.argv[2]
session = requests.Session()
session.trust_env = False  # no CA bundle or proxy from the environment: this CA, this host
session.verify = ca
if len(sys.argv) > 4:
    session.cert = (sys.argv[3], sys.argv[4])
client = zeep.Client(base + "/wsdl/IDraveltoWS", transport=Transport(session=session, timeout=10))
print(client.service.ServiceTest())
