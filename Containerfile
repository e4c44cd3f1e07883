# Orvanta in a container: the Debian package built in a first stage and
# installed into a slim Debian image. Build and run with Docker or Podman:
#   docker build -f Containerfile -t orvanta .
#   docker run -d --name orvanta -p 514:514/udp -p 3000:3000 -v orvanta:/var/lib/orvanta orvanta
# Settings are environment variables (-e SYSLOG_LISTEN=..., see README.md).

FROM debian:bookworm AS build
SHELL ["/bin/bash", "-o", "pipefail", "-c"]
WORKDIR /src
COPY . .
RUN . scripts/packages.sh \
 && ensure_packages "${BUILD_PACKAGES[@]}" dpkg-dev file \
 && cmake -S . -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF \
 && cmake --build /build --target orvanta \
 && cd /build && cpack -G DEB \
 && cp /build/orvanta_*.deb /orvanta.deb

FROM debian:bookworm-slim
COPY --from=build /orvanta.deb /tmp/orvanta.deb
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/orvanta.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/orvanta.deb \
 && install -d -o orvanta -g orvanta -m 0750 /var/lib/orvanta
USER orvanta
WORKDIR /var/lib/orvanta
ENV LOG_FILE=/var/lib/orvanta/logs.log
VOLUME /var/lib/orvanta
# Syslog over UDP and TCP, syslog over TLS, the dashboard.
EXPOSE 514/udp 514/tcp 6514/tcp 3000/tcp
# SIGTERM writes and syncs the journal, then exits 0 within 10 seconds.
STOPSIGNAL SIGTERM
CMD ["/usr/bin/orvanta"]
