# The lab's connection kit: test material only. A release build points
# ORVANE_KIT at the operator's kit file, kept outside this tree.
set(ORVANE_NETWORK_ID "orvane")
set(ORVANE_API_BASE "https://api.orvane.test")
# Public halves of lab/keys/root1.pem and lab/keys/root2.pem.
set(ORVANE_TRUST_ROOTS
    "wZTlxVzDNfRc/+s3uAjw12J2+tQFPc8YivWwZFZSIU0="
    "plpScXur90XlzNzV3JQIbY5JH3eLx8R9H3aGNjU6njM=")
# The seed of lab/keys/tenant.pem, held as two shares whose XOR is the seed,
# so the whole seed never sits in the binary as one run of bytes.
set(ORVANE_TENANT_SEED_SHARES
    "40f3b7b621d9573274b4dc655b4a87a42859cf86ccaab7a21fc1414a9b157b7d"
    "69fddbc9ec80a9db4efbd86badeb73ce1adeea5ff68cb1934aa588629aad4858")
